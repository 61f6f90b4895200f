// The page commands of agent access: the main page's agent commands and the agent windows'
// commands.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::agent {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::agent
