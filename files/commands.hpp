// The page commands of files and output: the app file area, exchange folders, print and capture.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::files {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::files
