// The page commands of web tiles: web_tile_nav and web_tiles_layout.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::web_tiles {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::web_tiles
