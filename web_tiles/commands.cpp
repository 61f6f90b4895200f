/*
 * Turns page commands into calls on the shared WebTiles state and enters them in the command
 * table. Navigation answers with the tile's state. A layout is parsed and stored first, and a pass
 * follows only if storing it reports that there is work to do.
 */
#include "web_tiles/commands.hpp"

#include <exception>

#include "base/log.hpp"
#include "commands/replies.hpp"
#include "web_tiles/layout_pass.hpp"
#include "web_tiles/tile_state.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::web_tiles {

namespace {

using commands::CommandArgs;
using commands::Reply;

Reply web_tile_nav_command(const CommandArgs &args) {
  QUELT_TRY(tile_id, args.text("tileId"));
  QUELT_TRY(action, args.text("action"));
  QUELT_TRY(tiles, args.state<WebTiles>("tiles"));
  QUELT_TRY(state, web_tile_nav(args.app(), *tiles, tile_id, action));
  return commands::CommandReply(tile_state_value(state));
}

Reply web_tiles_layout(const CommandArgs &args) {
  QUELT_TRY(value, args.any("tiles"));
  QUELT_TRY(tiles, args.state<WebTiles>("tiles"));
  // Sending the same non-empty layout again ends here without a pass; an empty one goes on, so
  // hidden views can still age out.
  if (!store_tile_layout(*tiles, parse_tile_layout(value))) return commands::nothing();
  // The command already runs on the blocking pool: the pass runs here, and its failure is
  // dropped.
  try {
    apply_tile_layout(args.app());
  } catch (const std::exception &e) {
    QLOG_ERROR("quelt_desktop_lib::web_tiles", "web tiles: layout pass failed: {}", e.what());
  }
  return commands::nothing();
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"web_tile_nav", Main, Task, web_tile_nav_command});
  table.add({"web_tiles_layout", Main, Task, web_tiles_layout});
}

}  // namespace quelt::web_tiles
