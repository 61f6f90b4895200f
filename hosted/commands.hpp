// The page command of hosted apps: hosted_respond.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::hosted {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::hosted
