/*
 * Builds the shared web tile state with the real framing probe, and starts probe threads detached,
 * so nothing joins them.
 */
#include "web_tiles/web_tiles.hpp"

#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "web_tiles/framing_probe.hpp"

namespace quelt::web_tiles {

void start_probe_thread(std::function<void()> job) {
  start_detached("web tile probe", std::move(job), [](std::string_view why) {
    QLOG_ERROR("quelt_desktop_lib::web_tiles", "web tile probe: no thread: {}", why);
  });
}

// The clock, the thread starter and the history limit keep their TileServices defaults. Services
// are filled in first because WebTiles holds them const.
std::shared_ptr<WebTiles> new_web_tiles(std::function<void(std::string url)> open_link) {
  TileServices services;
  services.probe = [](const std::string &url) { return probe_framing(url); };
  services.open_link = std::move(open_link);
  return std::make_shared<WebTiles>(std::move(services));
}

}  // namespace quelt::web_tiles
