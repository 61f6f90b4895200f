// The page commands of web tiles: web_tile_nav and web_tiles_layout.
#pragma once

#include <functional>
#include <string>

#include "commands/command_table.hpp"
#include "framework/application.hpp"

namespace quelt::web_tiles {

void register_commands(commands::CommandTable &table);

// Registers the web tiles' state; links a tile opens go to `open_link`.
void install(const framework::Application &app, std::function<void(std::string url)> open_link);

}  // namespace quelt::web_tiles
