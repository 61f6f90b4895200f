#include "web_tiles/web_tiles.hpp"

#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "web_tiles/framing_probe.hpp"

namespace quelt::web_tiles {

void start_detached(std::function<void()> job, const std::string &what) {
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error &e) {
    QLOG_ERROR("quelt_desktop_lib::web_tiles", "{}: no thread: {}", what, e.what());
  }
}

std::shared_ptr<WebTiles> new_web_tiles(std::function<void(std::string url)> open_link) {
  TileServices services;
  services.probe = [](const std::string &url) { return probe_framing(url); };
  services.open_link = std::move(open_link);
  return std::make_shared<WebTiles>(std::move(services));
}

}  // namespace quelt::web_tiles
