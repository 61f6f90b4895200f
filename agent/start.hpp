// Starting agent access in the setup step: the Bridge and LastExport as shared states, then the
// agent socket server. A socket that cannot be served leaves the shell without agent access.
#pragma once

#include "base/result.hpp"
#include "framework/application.hpp"

namespace quelt::agent {

Status start_agent_server(framework::Application &app);

}  // namespace quelt::agent
