#include "web_tiles/commands.hpp"

#include "commands/replies.hpp"

namespace quelt::web_tiles {

namespace {

// Web tiles are not in this build: the commands check their arguments and then answer
// "web tiles: not available in this build".
constexpr std::string_view kArea = "web tiles";

using commands::CommandArgs;
using commands::Reply;

Reply web_tile_nav(const CommandArgs &args) {
  QUELT_TRY(tile_id, args.text("tileId"));
  QUELT_TRY(action, args.text("action"));
  (void)tile_id, (void)action;
  return commands::not_available(kArea);
}

Reply web_tiles_layout(const CommandArgs &args) {
  QUELT_TRY(tiles, args.any("tiles"));
  (void)tiles;
  return commands::not_available(kArea);
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum commands::CommandWindow;
  using enum commands::RunMode;
  table.add({"web_tile_nav", Main, Task, web_tile_nav});
  table.add({"web_tiles_layout", Main, Task, web_tiles_layout});
}

}  // namespace quelt::web_tiles
