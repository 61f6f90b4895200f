#include "app/system_browser.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/run.hpp"
#include "base/log.hpp"
#include "platform/link_opener.hpp"

namespace quelt::app {

void open_in_system_browser(std::string url) {
  try {
    std::thread([url = std::move(url)] {
      Status opened = platform::open_link_with_os(url);
      if (!opened.ok())
        QLOG_WARN("quelt_desktop_lib::web_tiles", "opening {} failed: {}", url, opened.error());
    }).detach();
  } catch (const std::system_error &e) {
    // An unrecoverable error: the message goes to standard error only.
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(kStartupFailureExitCode);
  }
}

}  // namespace quelt::app
