// The page commands of agent access: the main page's agent commands and the agent windows'
// commands.
#pragma once

#include "agent/bridge.hpp"
#include "base/result.hpp"
#include "commands/command_table.hpp"
#include "framework/application.hpp"

namespace quelt::agent {

void register_commands(commands::CommandTable &table);

// Agent access: the Bridge and LastExport as shared states, then the agent socket server. A
// socket that cannot be served leaves the shell without agent access. `window` reaches window
// `main` without owning the application (the Bridge lives in the application's state
// registry).
Status install(framework::Application &app, MainWindowPort window, ConsolePort console = {});

}  // namespace quelt::agent
