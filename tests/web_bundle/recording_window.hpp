// A stand-in for window `main` that records the navigations and scripts the web runtime sends
// it, and the wait for the runtime's relaunch and watchdog threads.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::web_bundle::testing {

struct RecordingWindow {
  std::shared_ptr<WebRuntime> rt = std::make_shared<WebRuntime>();
  std::mutex mutex;
  std::vector<std::string> navigations, scripts;

  RecordingWindow() {
    rt->window.exists = [] { return true; };
    rt->window.navigate = [this](const std::string &url) -> Status {
      std::lock_guard g(mutex);
      navigations.push_back(url);
      return {};
    };
    rt->window.eval = [this](const std::string &script) -> Status {
      std::lock_guard g(mutex);
      scripts.push_back(script);
      return {};
    };
  }
  RecordingWindow(const RecordingWindow &) = delete;
  RecordingWindow &operator=(const RecordingWindow &) = delete;

  // Waits until no relaunch or watchdog thread runs; false when one still does after `limit`.
  bool wait_settled(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return quelt::testing_support::eventually([this] { return rt->busy_threads.load() == 0; },
                                              limit);
  }
};

}  // namespace quelt::web_bundle::testing
