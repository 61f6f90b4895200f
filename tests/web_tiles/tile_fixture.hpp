// An application on the in-process backend with window `main` and the WebTiles state, whose
// clock, framing probe, probe threads and link opener are the test's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "framework/application.hpp"
#include "framework/fake/fake_backend.hpp"
#include "tests/support/eventually.hpp"
#include "web_tiles/layout_pass.hpp"
#include "web_tiles/web_tiles.hpp"

namespace quelt::web_tiles::testing {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Builds the application and a WebTiles whose services are closures over this object, so tests
// decide when time passes, which sites refuse framing and when probes run. layout stores a report
// and runs a pass; probes that a pass spawns wait in a queue until run_probes executes them on the
// calling thread, and the scripts evaluated in main then show what was pushed. The mutex m guards
// the clock, the probe records and the opened links. The closures hold this, so a fixture must
// stay at one address.
struct TileFixture {
  // Declared first and so destroyed last, after the application built on it.
  async::Runtime rt{{.workers = 2, .blocking_threads = 4}};
  std::shared_ptr<framework::fake::FakeBackend> backend =
      std::make_shared<framework::fake::FakeBackend>();
  std::optional<framework::Application> app;
  std::shared_ptr<WebTiles> tiles;

  std::mutex m;
  Clock::time_point start = Clock::now();
  std::chrono::seconds elapsed{0};
  std::map<std::string, bool> refuses;  // URL -> the site refuses framing
  std::vector<std::string> probed;      // URLs in the order their probes ran
  std::deque<std::function<void()>> waiting_probes;
  std::vector<std::string> opened_links;

  explicit TileFixture(bool with_main = true) {
    framework::Builder builder;
    builder.runtime(rt);
    framework::ApplicationContext context;
    context.identifier = "com.example.tiles";
    auto built = builder.build(std::move(context), backend);
    EXPECT_TRUE(built.ok());
    app = std::move(built).value();
    if (with_main) {
      framework::WindowOptions main;
      main.label = "main";
      main.url = "http://quelt.localhost/index.html";
      EXPECT_TRUE(app->create_window(main).ok());
    }
    TileServices services;
    // Time stands still at start until advance moves it, so what WebTiles reads does not depend on
    // how long a test runs.
    services.now = [this] {
      std::lock_guard lock(m);
      return start + elapsed;
    };
    services.probe = [this](const std::string &url) {
      std::lock_guard lock(m);
      probed.push_back(url);
      // A URL never passed to set_refuses is entered here as false, meaning that the site allows
      // framing.
      return refuses[url];
    };
    services.spawn_probe = [this](std::function<void()> job) {
      std::lock_guard lock(m);
      waiting_probes.push_back(std::move(job));
    };
    services.open_link = [this](std::string url) {
      std::lock_guard lock(m);
      opened_links.push_back(std::move(url));
    };
    services.history_limit = 300ms;
    tiles = std::make_shared<WebTiles>(std::move(services));
    app->manage(tiles);
  }
  ~TileFixture() { backend->shutdown(); }

  void advance(std::chrono::seconds by) {
    std::lock_guard lock(m);
    elapsed += by;
  }
  void set_refuses(const std::string &url, bool refuses_framing) {
    std::lock_guard lock(m);
    refuses[url] = refuses_framing;
  }
  std::size_t waiting() {
    std::lock_guard lock(m);
    return waiting_probes.size();
  }
  // Runs the probe threads started so far (and those their passes start), in order, here.
  void run_probes() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(m);
        if (waiting_probes.empty()) return;
        // The job is taken out under the lock but run after its release: it may call probe or
        // spawn_probe, which lock m themselves and would deadlock here. Jobs queued meanwhile are
        // picked up by a later turn of the loop.
        job = std::move(waiting_probes.front());
        waiting_probes.pop_front();
      }
      job();
    }
  }
  // What web_tiles_layout does with a layout: stores it and runs a pass when it changed.
  bool layout(const ordered_json &value) {
    if (!store_tile_layout(*tiles, parse_tile_layout(value))) return false;
    apply_tile_layout(*app);
    return true;
  }

  std::vector<std::string> main_scripts() { return backend->evaluated_scripts("main"); }
  // The overlay lists pushed to the page, in order.
  std::vector<std::string> overlay_pushes() {
    std::vector<std::string> lists;
    // Only scripts that start with this prefix count. The cut below leaves out the prefix and the
    // last two characters of the script, so just the argument remains.
    const std::string prefix =
        "window.__queltDesktopWebTiles && window.__queltDesktopWebTiles.overlays(";
    for (auto &s : main_scripts())
      if (s.rfind(prefix, 0) == 0)
        lists.push_back(s.substr(prefix.size(), s.size() - prefix.size() - 2));
    return lists;
  }
  // The state pushes, in order (their JSON).
  std::vector<std::string> state_pushes() {
    std::vector<std::string> states;
    const std::string prefix =
        "window.__queltDesktopWebTiles && window.__queltDesktopWebTiles.state(";
    for (auto &s : main_scripts())
      if (s.rfind(prefix, 0) == 0)
        states.push_back(s.substr(prefix.size(), s.size() - prefix.size() - 2));
    return states;
  }
  // Waits (generously) until `count` state pushes have arrived.
  std::vector<std::string> wait_state_pushes(std::size_t count) {
    // The outcome of the wait is dropped: after 20 s the caller gets whatever has arrived,
    // possibly fewer than count, and must check the size.
    testing_support::eventually([&] { return state_pushes().size() >= count; }, 20s, 5ms);
    return state_pushes();
  }
  std::optional<TileView> view_of(const std::string &id) {
    // The tables stay locked while the entry is copied, so the caller holds a snapshot that later
    // passes do not change.
    auto tables = tiles->tables.lock();
    auto it = tables->views.find(id);
    if (it == tables->views.end()) return std::nullopt;
    return it->second;
  }
  std::optional<framework::fake::FakeTileRecord> view_record(const std::string &label) {
    return backend->tile_view(label);
  }
};

inline ordered_json rect(int x, int y, int w, int h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

// The frame is fixed at 300 x 200 whatever clip is passed; the default clip shows its upper 150
// rows and cuts off the lower 50.
inline ordered_json tile(const std::string &id, const std::string &url,
                         ordered_json clip = rect(10, 20, 300, 150), bool visible = true) {
  return {{"id", id},
          {"url", url},
          {"frame", rect(10, 20, 300, 200)},
          {"clip", clip},
          {"visible", visible}};
}

}  // namespace quelt::web_tiles::testing
