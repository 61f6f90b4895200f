// The Chromium backend of the framework: Debian's Chromium driven over its DevTools pipe.
//
// One browser process per application, one flat DevTools session per window and per
// cross-site frame. Every window's web view is set up on a placeholder page before it
// navigates: the page-side IPC global and the start scripts, interception of every *.localhost
// request (served by the registered schemes and the invoke channel, all other names fail),
// the navigation check of top-level documents and the new-window handler (popups are closed).
// When the browser exits or crashes the backend logs an error and ends the run through the
// host; nothing waits for it any more.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/backend.hpp"
#include "framework/chromium/browser_process.hpp"

namespace quelt::framework::chromium {

struct ChromiumOptions {
  // The browser profile folder (under the local data folder); created with mode 0700.
  std::filesystem::path profile_dir;
  // Headless or a real window; by default headless when there is no display or when
  // QUELT_DESKTOP_HEADLESS is "1".
  std::optional<bool> headless;
  std::string executable = kDefaultBrowserExecutable;
  // The language the browser starts with, from the program ("nb"; empty: the browser's own).
  std::string language;
  std::vector<std::string> extra_arguments;
  // Remove the profile folder when the backend shuts down (temporary profiles of tests).
  bool remove_profile_on_shutdown = false;
  // How long the browser may take to answer its first command.
  std::chrono::milliseconds start_timeout{30000};
};

// Test hook: a fresh profile folder under the temporary folder that is removed at shutdown;
// headless unless QUELT_CHROMIUM_TEST_HEADED is "1" and there is a display.
ChromiumOptions chromium_test_options();

class ChromiumEngine;  // the backend's private implementation

class ChromiumBackend final : public Backend {
 public:
  explicit ChromiumBackend(ChromiumOptions options);
  ~ChromiumBackend() override;

  Status start(BackendHost &host) override;
  Result<std::shared_ptr<WindowBackend>> create_window(const WindowOptions &options) override;
  Result<std::shared_ptr<TileViewBackend>> create_tile_view(
      WindowBackend &parent, const TileViewOptions &options) override;
  void shutdown() override;

  // Test and benchmark hooks.
  // The browser's process id (-1 before start).
  pid_t browser_pid() const;
  const std::filesystem::path &profile_dir() const;
  // The loopback port of the bulk road (0 when it has none).
  std::uint16_t bulk_road_port() const;
  // The bodies that have arrived whole and the answers sent on the bulk road so far.
  std::size_t bulk_road_served() const;
  // BulkRoad::close_after_next_body.
  void bulk_road_close_after_next_body(bool deliver);
  // Sends a DevTools command to the top-level session of a window (the browser session for an
  // empty label) and waits for its result.
  Result<nlohmann::json> devtools_call(
      std::string_view window_label, std::string_view method, nlohmann::json params,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Evaluates an expression in a window's top-level document and returns its value
  // (promises are awaited); an exception in the page is an error.
  Result<nlohmann::json> evaluate(std::string_view window_label, std::string_view expression,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Number of page targets the browser has (windows and popups not yet closed).
  Result<int> page_target_count();

 private:
  std::shared_ptr<ChromiumEngine> impl_;
};

}  // namespace quelt::framework::chromium
