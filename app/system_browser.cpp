/*
 * Starts one detached thread per link and logs a failure there, since the caller has already moved
 * on.
 */
#include "app/system_browser.hpp"

#include "app/run.hpp"
#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "platform/link_opener.hpp"

namespace quelt::app {

namespace {
constexpr const char *kLogTarget = "quelt_desktop_lib::system_browser";
}  // namespace

void open_in_system_browser(std::string url) {
  // The lambda owns the text because the thread can outlive this call.
  start_detached(
      "link opener",
      [url = std::move(url)] {
        Status opened = platform::open_link_with_os(url);
        if (!opened.ok()) QLOG_WARN(kLogTarget, "opening {} failed: {}", url, opened.error());
      },
      end_without_thread);
}

}  // namespace quelt::app
