// Starting agent access in the setup step: the Bridge and LastExport as shared states, then the
// agent socket server. A socket that cannot be served leaves the shell without agent access.
#pragma once

#include "agent/bridge.hpp"
#include "base/result.hpp"
#include "framework/application.hpp"

namespace quelt::agent {

// `window` reaches window `main` without owning the application (the Bridge lives in the
// application's state registry).
Status start_agent_server(framework::Application &app, MainWindowPort window,
                          ConsolePort console = {});

}  // namespace quelt::agent
