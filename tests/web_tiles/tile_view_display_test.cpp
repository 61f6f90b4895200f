// Web tiles under a virtual X display: the main page frames a local site that refuses framing;
// the shell lays a tile view of its own over the frame's rectangle, and the view follows the
// frame when the page scrolls, and hides when the frame leaves the viewport. Screenshots show it
// (written to QUELT_TILE_SCREENSHOTS when set, for a person to look at).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/framework/chromium/browser_fixture.hpp"
#include "tests/framework/chromium/virtual_display.hpp"
#include "tests/web_tiles/local_site.hpp"
#include "tests/web_tiles/screen_shot.hpp"
#include "web_tiles/framing_probe.hpp"
#include "web_tiles/layout_pass.hpp"

namespace quelt::web_tiles::testing {
namespace {

using namespace std::chrono_literals;
using framework::chromium::testing::BrowserFixture;
using framework::chromium::testing::VirtualDisplay;
using nlohmann::ordered_json;

constexpr std::uint32_t kMarker = 0x00FF00;  // a 10 x 10 square at the main page's (0, 0)
constexpr std::uint32_t kSite = 0xFF00AA;    // the framed site's page

// The main page: a marker at its top-left corner, a tall page and the tile's frame.
const char *kMainPage = R"(<!doctype html><title>main</title>
<style>html,body{margin:0;background:#2040c0}#m{position:fixed;left:0;top:0;width:10px;height:10px;background:#00ff00}
iframe{position:absolute;left:120px;top:100px;width:400px;height:260px;border:0}#tall{height:3000px}</style>
<body><div id=m></div><div id=tall></div><iframe id=t1 name="quelt-tile-t1" src="@SITE@"></iframe></body>)";

std::string site_answer(const std::string &path) {
  if (path != "/tile") return "";
  return LocalSite::response(
      "200 OK", "X-Frame-Options: DENY\r\n",
      "<!doctype html><title>site</title><style>html,body{margin:0;height:100%;background:#ff00aa}"
      "</style><body></body>");
}

// The tile's rectangles as the page's tile script measures them.
const char *kMeasure = R"((function () {
  var r = document.getElementById('t1').getBoundingClientRect();
  var x0 = Math.max(r.left, 0), y0 = Math.max(r.top, 0);
  var x1 = Math.min(r.right, innerWidth), y1 = Math.min(r.bottom, innerHeight);
  var w = Math.max(0, x1 - x0), h = Math.max(0, y1 - y0);
  return JSON.stringify({frame: {x: r.left, y: r.top, w: r.width, h: r.height},
                         clip: {x: w ? x0 : 0, y: h ? y0 : 0, w: w, h: h}, visible: w > 0 && h > 0});
})())";

TEST(TileViewOnDisplay, TheViewCoversTheFrameAndFollowsTheScroll) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  const char *old_display = std::getenv("DISPLAY");
  const std::string saved = old_display ? old_display : "";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  const char *shots = std::getenv("QUELT_TILE_SCREENSHOTS");

  LocalSite site(site_answer);
  BrowserFixture browser;
  browser.options.headless = false;
  std::string main_page = kMainPage;
  main_page.replace(main_page.find("@SITE@"), 6, site.url("/tile"));
  browser.files["quelt.localhost"]["/index.html"] = {"text/html", main_page};
  browser.start();
  framework::WindowOptions main_options;
  main_options.size = {900, 600};
  browser.open("main", "http://quelt.localhost/index.html", main_options);
  ASSERT_TRUE(browser.wait_for("main", "document.title === 'main'", 30s));

  TileServices services;
  services.probe = [](const std::string &url) { return probe_framing(url, {5s, 5s}); };
  browser.app().manage(std::make_shared<WebTiles>(std::move(services)));
  auto tiles = browser.app().state<WebTiles>();
  auto report = [&] {
    auto measured = browser.eval("main", kMeasure);
    ordered_json tile = ordered_json::parse(measured.get<std::string>());
    tile["id"] = "t1";
    tile["url"] = site.url("/tile");
    if (store_tile_layout(*tiles, parse_tile_layout(ordered_json::array({tile}))))
      apply_tile_layout(browser.app());
    return tile;
  };
  // Waits until the screen shows the site where the page's rectangle says, or the time is up.
  auto shot_until = [&](const std::string &name, auto ready) {
    std::optional<Shot> shot;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
      std::this_thread::sleep_for(200ms);
      shot = take_shot(display.name());
    } while (shot && !ready(*shot) && std::chrono::steady_clock::now() < deadline);
    if (shot && shots) write_png(*shot, std::string(shots) + "/" + name + ".png");
    return shot;
  };

  auto tile = report();
  ASSERT_TRUE(browser.wait_for("main", "true", 1s));
  // The probe's own pass makes the view.
  for (int i = 0; i < 300 && !browser.app().tile_view("webtile-1"); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(browser.app().tile_view("webtile-1"));
  auto covers = [&](const ordered_json &t) {
    return [t](const Shot &s) {
      auto marker = s.box_of(kMarker);
      auto view = s.box_of(kSite);
      if (!marker || !view) return false;
      const ordered_json &clip = t["clip"];
      return view->x0 - marker->x0 == clip["x"].get<int>() &&
             view->y0 - marker->y0 == clip["y"].get<int>() &&
             view->x1 - view->x0 == clip["w"].get<int>() &&
             view->y1 - view->y0 == clip["h"].get<int>();
    };
  };
  auto first = shot_until("1-tile-over-frame", covers(tile));
  ASSERT_TRUE(first);
  EXPECT_TRUE(covers(tile)(*first)) << tile.dump();

  // The page scrolls the frame half out of the viewport: the view follows with the clip.
  browser.eval("main", "window.scrollTo(0, 230); true");
  tile = report();
  EXPECT_EQ(tile["clip"]["y"], 0);
  EXPECT_EQ(tile["clip"]["h"], 130);
  auto second = shot_until("2-scrolled", covers(tile));
  ASSERT_TRUE(second);
  EXPECT_TRUE(covers(tile)(*second)) << tile.dump();

  // Scrolled out of sight: the view hides.
  browser.eval("main", "window.scrollTo(0, 1000); true");
  tile = report();
  EXPECT_FALSE(tile["visible"].get<bool>());
  auto third = shot_until("3-out-of-sight", [](const Shot &s) { return !s.box_of(kSite); });
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->box_of(kSite));
  EXPECT_TRUE(third->box_of(kMarker));

  browser.stop();
  if (old_display)
    ::setenv("DISPLAY", saved.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quelt::web_tiles::testing
