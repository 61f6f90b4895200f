/*
 * Brings the native overlay views in line with the stored tile layout. A pass works on the locked
 * tables: it picks URLs to probe, hides or closes views no longer needed, and places or makes
 * those of tiles whose site blocks framing. Page messages and probe threads wait until the lock is
 * released. Each probe stores its verdict and starts another pass, so a new URL gets its overlay
 * only in that later pass.
 */
#include "web_tiles/layout_pass.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/url/url.hpp"
#include "web_tiles/tile_links.hpp"
#include "web_tiles/tile_state.hpp"

namespace quelt::web_tiles {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::web_tiles";

// Whole seconds from `then` to `now`, never negative.
std::chrono::seconds age(Clock::time_point then, Clock::time_point now) {
  // `now` is read before the tables are locked, so a probe that finishes in between can store a
  // later time; that counts as age 0.
  return std::max(std::chrono::seconds(0),
                  std::chrono::duration_cast<std::chrono::seconds>(now - then));
}

framework::Rect rect_of(const TileRect &r) {
  return {r.x, r.y, r.w, r.h};
}

// What a pass leaves to do once the lock is released.
struct AfterPass {
  std::optional<std::vector<std::string>> pushed_list;
  std::vector<std::string> newly_overlaid;
  std::vector<std::string> probes;
};

// Steps 2 to 8 of a pass, on the locked tables.
AfterPass pass_locked(const framework::Application &app, const TileServices &services,
                      TileTables &tiles, Clock::time_point now) {
  AfterPass after;
  const std::vector<TileLayout> layout = tiles.layout;

  // Probes: a new URL at once, a verdict again once it is 1800 s old; one per URL.
  for (const auto &tile : layout) {
    // An existing entry is left as it is. A new one starts as Unknown, which skips the age test
    // below and leads straight to a probe.
    auto [it, inserted] =
        tiles.probes.try_emplace(tile.url, ProbeEntry{now, false, FramingVerdict::Unknown});
    ProbeEntry &entry = it->second;
    if (entry.probing) continue;
    if (entry.verdict != FramingVerdict::Unknown && age(entry.checked_at, now) < kVerdictLifetime)
      continue;
    // Set under the lock, so a second tile with the same URL, or a later pass, does not start
    // another probe. The old verdict stays in force meanwhile, and an overlay does not vanish
    // during a renewed probe.
    entry.probing = true;
    after.probes.push_back(tile.url);
  }

  std::vector<const TileLayout *> overlaid;
  for (const auto &tile : layout) {
    auto it = tiles.probes.find(tile.url);
    if (it != tiles.probes.end() && it->second.verdict == FramingVerdict::Blocked)
      overlaid.push_back(&tile);
  }
  auto is_overlaid = [&](const std::string &id) {
    return std::any_of(overlaid.begin(), overlaid.end(), [&](auto *t) { return t->id == id; });
  };
  auto in_layout = [&](const std::string &id) {
    return std::any_of(layout.begin(), layout.end(), [&](auto &t) { return t.id == id; });
  };
  const bool has_main = app.window(kMainWindow).has_value();

  // Views of tiles no longer overlaid are hidden.
  for (auto &[id, view] : tiles.views) {
    // hidden_since marks a view whose tile is not overlaid and starts its ageing. A view hidden
    // only because its tile is not visible has an empty shown_at but no hidden_since, so it does
    // not age.
    if (is_overlaid(id) || view.hidden_since) continue;
    view.hidden_since = now;
    view.shown_at.reset();
    if (auto v = app.tile_view(view.label)) (void)v->hide();
  }

  // At most the four most recently hidden views stay, each for less than 1800 s, and only
  // while their tile has left the layout. The view of a tile that is overlaid again is not
  // among them: it is shown again below.
  std::vector<std::pair<Clock::time_point, std::string>> hidden;
  // The ids are copied so that the loop below can erase from `views` while it walks this list.
  for (auto &[id, view] : tiles.views)
    if (view.hidden_since && !is_overlaid(id)) hidden.emplace_back(*view.hidden_since, id);
  std::stable_sort(hidden.begin(), hidden.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  for (std::size_t position = 0; position < hidden.size(); ++position) {
    const auto &[since, id] = hidden[position];
    // With five hidden views of departed tiles, aged 10, 20, 30, 40 and 50 s, the one aged 50 s is
    // at position 4 and is closed. A tile still in the layout that lost its overlay has its view
    // hidden above and closed here in the same pass.
    if (position < kKeptHiddenViews && !in_layout(id) && age(since, now) < kHiddenViewLifetime)
      continue;
    auto it = tiles.views.find(id);
    if (auto v = app.tile_view(it->second.label)) (void)v->close();
    tiles.views.erase(it);
  }

  // Overlaid tiles: keep, place or make their views.
  for (const TileLayout *tile : overlaid) {
    auto found = tiles.views.find(tile->id);
    if (found != tiles.views.end()) {
      TileView &view = found->second;
      view.hidden_since.reset();
      auto v = app.tile_view(view.label);
      if (!v) continue;
      if (view.url != tile->url) {
        if (auto parsed = url::parse(tile->url); parsed.ok()) {
          (void)v->navigate(parsed->href());
          // Stores the tile's own text, not href(): a normalised form could differ from it and
          // make every later pass navigate again. If parsing fails, the old URL stays and the next
          // pass tries again.
          view.url = tile->url;
          view.loads = 0;
        }
      }
      // shown_at holds the bounds last set for a view on screen. An unchanged visible tile
      // therefore causes no call, a moved one only set_bounds, and one that was hidden gets its
      // bounds before it is shown.
      if (view.shown_at) {
        if (!tile->visible) {
          (void)v->hide();
          view.shown_at.reset();
        } else if (*view.shown_at != tile->clip) {
          (void)v->set_bounds(rect_of(tile->clip));
          view.shown_at = tile->clip;
        }
      } else if (tile->visible) {
        (void)v->set_bounds(rect_of(tile->clip));
        (void)v->show();
        view.shown_at = tile->clip;
      }
      continue;
    }
    if (!has_main) continue;
    const std::string label = "webtile-" + std::to_string(++tiles.next_label);
    auto parsed = url::parse(tile->url);
    if (!parsed.ok()) continue;
    framework::TileViewOptions options;
    options.label = label;
    options.url = parsed->href();
    // An empty clip still gives a view of at least 1 by 1; an invisible tile starts at that size
    // and is hidden once made.
    options.bounds = tile->visible
                         ? framework::Rect{tile->clip.x, tile->clip.y, std::max(1, tile->clip.w),
                                           std::max(1, tile->clip.h)}
                         : framework::Rect{0, 0, 1, 1};
    // The callbacks hold their own copy of the opener, so they do not depend on `services` after
    // this pass.
    LinkOpener open_link = services.open_link;
    options.on_navigation = [open_link](const std::string &url) {
      return tile_link_filter(url, open_link) ? framework::NavigationDecision::Allow
                                              : framework::NavigationDecision::Deny;
    };
    options.on_new_window = [open_link](const std::string &url, const std::string &) {
      on_tile_new_window(url, open_link);
    };
    options.on_page_load = tile_page_load_handler(app, tile->id);
    auto made = app.create_tile_view(kMainWindow, std::move(options));
    // No record is stored on failure, so the next pass tries again under a new label.
    if (!made.ok()) {
      QLOG_ERROR(kTarget, "web tile {}: overlay failed: {}", tile->id, made.error());
      continue;
    }
    if (!tile->visible) (void)made->hide();
    QLOG_INFO(kTarget, "web tile {}: overlay {} for {}", tile->id, label, tile->url);
    TileView record;
    record.label = label;
    record.url = tile->url;
    if (tile->visible) record.shown_at = tile->clip;
    tiles.views.emplace(tile->id, std::move(record));
  }

  // The overlay list: pushed when it changed (a new order counts).
  std::vector<std::string> list;
  for (const TileLayout *tile : overlaid) list.push_back(tile->id);
  // From [a, b] to [b, c] the whole new list is pushed and only c is newly overlaid; from [a, b]
  // to [b, a] it is pushed with nothing new. Tiles whose view could not be made are listed too.
  if (list != tiles.overlay_ids) {
    for (const auto &id : list)
      if (std::find(tiles.overlay_ids.begin(), tiles.overlay_ids.end(), id) ==
          tiles.overlay_ids.end())
        after.newly_overlaid.push_back(id);
    tiles.overlay_ids = list;
    after.pushed_list = std::move(list);
  }
  return after;
}

}  // namespace

bool store_tile_layout(WebTiles &tiles, std::vector<TileLayout> layout) {
  auto tables = tiles.tables.lock();
  // An empty layout is never treated as unchanged.
  if (!layout.empty() && layout == tables->layout) return false;
  tables->layout = std::move(layout);
  return true;
}

void apply_tile_layout(const framework::Application &app) {
  auto tiles = app.state<WebTiles>();
  if (!tiles) return;
  AfterPass after;
  {
    const Clock::time_point now = tiles->services.now();
    // The temporary lock lasts until pass_locked returns and ends with this statement.
    after = pass_locked(app, tiles->services, *tiles->tables.lock(), now);
  }
  if (after.pushed_list) {
    eval_in_main_window(app,
                        "window.__queltDesktopWebTiles && window.__queltDesktopWebTiles.overlays(" +
                            nlohmann::json(*after.pushed_list).dump() + ");");
    for (const auto &id : after.newly_overlaid) refresh_tile_state(app, id);
  }
  // The thread holds the application weakly, so a slow probe does not keep it alive, but shares
  // `tiles`, so the tables still exist when the verdict is written.
  const framework::WeakApplication weak(app);
  // A URL whose thread the system refuses stays marked as probing: it is not probed again in
  // this run of the program.
  for (const auto &url : after.probes)
    tiles->services.spawn_probe([weak, tiles, url] { run_tile_probe(weak, tiles, url); });
}

void run_tile_probe(const framework::WeakApplication &app, const std::shared_ptr<WebTiles> &tiles,
                    const std::string &url) {
  // Without a probe service every URL counts as allowed.
  const bool blocked = tiles->services.probe && tiles->services.probe(url);
  QLOG_INFO(kTarget, "web tile probe {}: {}", url,
            blocked ? "framing blocked, native overlay" : "may be framed");
  // Must come before the new pass, which reads this verdict. Its fresh time and cleared probing
  // mark keep that pass from probing the URL again at once.
  tiles->tables.lock()->probes[url] = ProbeEntry{
      tiles->services.now(), false, blocked ? FramingVerdict::Blocked : FramingVerdict::Allowed};
  if (auto handle = app.lock()) apply_tile_layout(*handle);
}

}  // namespace quelt::web_tiles
