// The navigation state of overlaid tiles: the command web_tile_nav, the reading of a tile's
// state and its push into the main page after every finished load in the tile's view.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "web_tiles/records.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::web_tiles {

inline constexpr const char *kMainWindow = "main";
inline constexpr const char *kTileNotFound = "Tile frame not found.";
inline constexpr const char *kInvalidNavigation = "Invalid frame navigation request.";

// Evaluates `script` in window `main`; dropped without a word when there is none or it fails.
void eval_in_main_window(const framework::Application &app, const std::string &script);

// The state of the tile's view, or nothing when the tile has no view record or its view is gone.
// Waits at most the history limit for the engine; without its answer, canGoBack is "at least
// two finished loads" and canGoForward false.
std::optional<TileState> read_tile_state(const framework::Application &app, WebTiles &tiles,
                                         const std::string &tile_id);

// window.__queltDesktopWebTiles.state(<state>) in window `main`.
void push_tile_state(const framework::Application &app, const TileState &state);

// Reads and pushes the tile's state as a task on the blocking pool (not awaited).
void refresh_tile_state(const framework::Application &app, const std::string &tile_id);

// The page-load handler of a tile view: a finished load counts one load and pushes the state.
framework::PageLoadHandler tile_page_load_handler(const framework::Application &app,
                                                  std::string tile_id);

// back, forward, reload or state on an overlaid tile; gives the state read right after.
Result<TileState> web_tile_nav(const framework::Application &app, WebTiles &tiles,
                               const std::string &tile_id, const std::string &action);

}  // namespace quelt::web_tiles
