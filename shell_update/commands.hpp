// The page commands of shell updates: install_shell_update, open_shell_downloads,
// web_updates_check.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::shell_update {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::shell_update
