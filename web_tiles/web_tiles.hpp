// WebTiles: the shared state of the web tiles shown natively over the page, one for the whole
// program, registered by the setup step. Every table sits behind the one lock; a holder takes
// it for one table operation, a layout pass for the whole pass, including the tile views it
// makes, moves and closes (which wait on the browser's replies). Nobody holds it while waiting
// on the network: a pass starts its framing probes after it lets go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "web_tiles/records.hpp"

namespace quelt::web_tiles {

using Clock = std::chrono::steady_clock;

// What is known about one tile URL.
struct ProbeEntry {
  Clock::time_point checked_at;  // created, or the last verdict stored
  bool probing = false;          // a probe of this URL is running
  FramingVerdict verdict = FramingVerdict::Unknown;
};

// The native view of one tile.
struct TileView {
  std::string label;                              // "webtile-<n>"
  std::string url;                                // the tile URL it was made with or last sent to
  std::optional<Clock::time_point> hidden_since;  // while the tile is not overlaid
  std::optional<TileRect> shown_at;               // absent while hidden
  std::uint32_t loads = 0;  // finished loads since it was made or last navigated by a pass
};

// Runs `job` on a new detached thread; when the system refuses one, logs it and drops the job.
void start_probe_thread(std::function<void()> job);

// The outside world of web tiles, replaceable in tests: the clock, the framing probe, the
// threads it runs on and the hand-over of links to the system.
struct TileServices {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // True when the site at the URL refuses framing (runs on a probe thread of its own).
  std::function<bool(const std::string &url)> probe;
  // Starts a probe thread.
  std::function<void(std::function<void()> job)> spawn_probe = start_probe_thread;
  // Hands a link to the system without waiting for it.
  std::function<void(std::string url)> open_link;
  // How long the tile state waits for the engine's history answer.
  std::chrono::milliseconds history_limit{2000};
};

struct TileTables {
  std::vector<TileLayout> layout;
  std::vector<std::string> overlay_ids;
  std::map<std::string, ProbeEntry> probes;  // by tile URL; never removed
  std::map<std::string, TileView> views;     // by tile id
  std::uint64_t next_label = 0;
};

struct WebTiles {
  const TileServices services;
  Guarded<TileTables> tables{LockRank::kWebTiles};

  explicit WebTiles(TileServices s) : services(std::move(s)) {}
};

// An empty state whose probe is the real framing probe and whose links go to `open_link`.
std::shared_ptr<WebTiles> new_web_tiles(std::function<void(std::string url)> open_link);

}  // namespace quelt::web_tiles
