/*
 * Reads the address and history of a tile's native view, pushes them to the page by script, and
 * carries out back, forward and reload requests. A finished load passes from the page-load handler
 * to the blocking pool, where it is counted before the state is read and pushed; web_tile_nav
 * returns the state to its caller instead. The table lock is held just long enough to copy or
 * count, so calls into a view run without it.
 */
#include "web_tiles/tile_state.hpp"

#include "base/async/runtime.hpp"
#include "base/url/url.hpp"
#include "base/utf8_prefix.hpp"

namespace quelt::web_tiles {

namespace {

std::optional<std::string> view_label(WebTiles &tiles, const std::string &tile_id) {
  auto tables = tiles.tables.lock();
  auto it = tables->views.find(tile_id);
  if (it == tables->views.end()) return std::nullopt;
  return it->second.label;
}

void tile_load_finished(const framework::Application &app, const std::string &tile_id) {
  auto tiles = app.state<WebTiles>();
  if (!tiles) return;
  {
    // This scope must end before read_tile_state, which takes the same lock. Counting first lets
    // the fallback there see this load.
    auto tables = tiles->tables.lock();
    auto it = tables->views.find(tile_id);
    if (it != tables->views.end()) ++it->second.loads;  // wraps at 2^32
  }
  if (auto state = read_tile_state(app, *tiles, tile_id)) push_tile_state(app, *state);
}

}  // namespace

void eval_in_main_window(const framework::Application &app, const std::string &script) {
  if (auto main = app.window(kMainWindow)) (void)main->eval(script);
}

std::optional<TileState> read_tile_state(const framework::Application &app, WebTiles &tiles,
                                         const std::string &tile_id) {
  std::string label;
  std::uint32_t loads = 0;
  {
    // Label and load count are copied under one lock, so they belong to the same view record. The
    // view itself can still be gone by the lookup below.
    auto tables = tiles.tables.lock();
    auto it = tables->views.find(tile_id);
    if (it == tables->views.end()) return std::nullopt;
    label = it->second.label;
    loads = it->second.loads;
  }
  auto view = app.tile_view(label);
  if (!view) return std::nullopt;
  TileState state;
  state.tileId = tile_id;
  // When the view gives no address, url stays empty. An address that does not parse is reported as
  // it stands, cut to the same limit.
  if (auto current = view->url(); current.ok()) {
    auto parsed = url::parse(*current);
    state.url =
        std::string(utf8_prefix(parsed.ok() ? parsed->href() : *current, kMaxStateUrlChars));
  }
  if (auto history = view->history(tiles.services.history_limit); history.ok()) {
    state.canGoBack = history->can_go_back;
    state.canGoForward = history->can_go_forward;
  } else {
    // After one finished load there is nothing to go back to; with loads at 2, back is offered.
    state.canGoBack = loads >= 2;
    state.canGoForward = false;
  }
  return state;
}

// The && test makes the script do nothing while the page has not defined the object. The JSON text
// serves as the argument literal.
void push_tile_state(const framework::Application &app, const TileState &state) {
  eval_in_main_window(app, "window.__queltDesktopWebTiles && window.__queltDesktopWebTiles.state(" +
                               tile_state_json(state) + ");");
}

// The task owns copies of both arguments, as it can outlive the caller's references.
void refresh_tile_state(const framework::Application &app, const std::string &tile_id) {
  (void)app.runtime().spawn_blocking([app, tile_id] {
    auto tiles = app.state<WebTiles>();
    if (!tiles) return;
    if (auto state = read_tile_state(app, *tiles, tile_id)) push_tile_state(app, *state);
  });
}

framework::PageLoadHandler tile_page_load_handler(const framework::Application &app,
                                                  std::string tile_id) {
  // The view keeps its handler and the application keeps its views: a weak handle breaks the
  // circle.
  return [weak = framework::WeakApplication(app),
          tile_id = std::move(tile_id)](framework::PageLoad kind) {
    // Other load events neither count nor push. The rest goes to the pool because reading the
    // state can wait for the history answer.
    if (kind != framework::PageLoad::Finished) return;
    auto app = weak.lock();
    if (!app) return;
    (void)app->runtime().spawn_blocking(
        [app = *app, tile_id] { tile_load_finished(app, tile_id); });
  };
}

// The state may still describe the old page, since the navigation need not have finished; the
// finished load pushes the newer one.
Result<TileState> web_tile_nav(const framework::Application &app, WebTiles &tiles,
                               const std::string &tile_id, const std::string &action) {
  auto label = view_label(tiles, tile_id);
  if (!label) return make_error(kTileNotFound);
  auto view = app.tile_view(*label);
  if (!view) return make_error(kTileNotFound);
  Status acted;
  if (action == "back")
    acted = view->eval("history.back()");
  else if (action == "forward")
    acted = view->eval("history.forward()");
  else if (action == "reload")
    acted = view->reload();
  else if (action != "state")
    return make_error(kInvalidNavigation);
  QUELT_CHECK(acted);
  auto state = read_tile_state(app, tiles, tile_id);
  if (!state) return make_error(kTileNotFound);
  return *state;
}

}  // namespace quelt::web_tiles
