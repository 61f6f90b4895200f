// The layout of web tiles: the page's layout report, the layout pass that decides which tiles
// are overlaid by native tile views and places those views, and the framing-probe threads.
//
// A tile is overlaid exactly when the last framing probe of its URL found that the site refuses
// framing; its `visible` flag only decides whether its view is shown. Views of tiles that are no
// longer overlaid are hidden and kept (at most four, for less than 1800 s) so that a tile that
// comes back shows its page again without a reload.
#pragma once

#include <string>
#include <vector>

#include "framework/application.hpp"
#include "web_tiles/records.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::web_tiles {

inline constexpr std::chrono::seconds kVerdictLifetime{1800};
inline constexpr std::chrono::seconds kHiddenViewLifetime{1800};
inline constexpr std::size_t kKeptHiddenViews = 4;

// Stores a new layout; false when it equals the stored one and is not empty (no pass is due).
bool store_tile_layout(WebTiles &tiles, std::vector<TileLayout> layout);

// One layout pass on the stored layout (on the blocking pool or a probe thread, never on the
// event loop). Starts framing probes on threads of their own.
void apply_tile_layout(const framework::Application &app);

// The body of a probe thread: probes the URL, logs and stores the verdict, runs a pass.
void run_tile_probe(const framework::WeakApplication &app, const std::shared_ptr<WebTiles> &tiles,
                    const std::string &url);

}  // namespace quelt::web_tiles
