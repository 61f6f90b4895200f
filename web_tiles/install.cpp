/*
 * Puts a new WebTiles into the application's state; until then layout passes do nothing.
 */
#include "web_tiles/commands.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::web_tiles {

void install(const framework::Application &app, std::function<void(std::string url)> open_link) {
  app.manage(new_web_tiles(std::move(open_link)));
}

}  // namespace quelt::web_tiles
