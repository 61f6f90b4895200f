// The page command of hosted apps: hosted_respond.
#pragma once

#include "base/result.hpp"
#include "commands/command_table.hpp"
#include "framework/application.hpp"

namespace quelt::hosted {

void register_commands(commands::CommandTable &table);

// Registers the table of hosted-app requests and gives window `main` the hosted apps' request
// road; called once window `main` exists.
Status install(const framework::Application &app);

}  // namespace quelt::hosted
