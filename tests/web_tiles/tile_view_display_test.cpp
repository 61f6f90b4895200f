// Web tiles under a virtual X display with a window manager: the main page frames a local site
// that refuses framing; the shell lays a tile view of its own over the frame's rectangle. The
// view belongs to the main window (stacked with it, under another program's window raised over
// it), follows the frame when the page scrolls and when the main window moves, and is gone from
// the screen when the frame leaves the viewport. Screenshots show it (written to
// QUELT_TILE_SCREENSHOTS when set, for a person to look at).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_icon.hpp"
#include "platform/x11_window.hpp"
#include "tests/framework/chromium/browser_fixture.hpp"
#include "tests/framework/chromium/virtual_display.hpp"
#include "tests/framework/chromium/x11_probe.hpp"
#include "tests/support/eventually.hpp"
#include "tests/web_tiles/local_site.hpp"
#include "tests/web_tiles/screen_shot.hpp"
#include "web_tiles/framing_probe.hpp"
#include "web_tiles/layout_pass.hpp"

namespace quelt::web_tiles::testing {
namespace {

using namespace std::chrono_literals;
using framework::chromium::testing::BrowserFixture;
using framework::chromium::testing::VirtualDisplay;
using framework::chromium::testing::X11Probe;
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
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.error();
  const char *old_display = std::getenv("DISPLAY");
  const std::string saved = old_display ? old_display : "";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  const char *shots = std::getenv("QUELT_TILE_SCREENSHOTS");

  LocalSite site(site_answer);
  BrowserFixture browser;
  browser.options.headless = false;
  auto icon = app::load_default_window_icon();
  ASSERT_TRUE(icon.ok()) << icon.error();
  browser.window_icon = *icon;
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
    std::this_thread::sleep_for(200ms);
    testing_support::eventually(
        [&] {
          shot = take_shot(display.name());
          return !shot || ready(*shot);
        },
        30s, 200ms);
    if (shot && shots) write_png(*shot, std::string(shots) + "/" + name + ".png");
    return shot;
  };

  auto tile = report();
  ASSERT_TRUE(browser.wait_for("main", "true", 1s));
  // The probe's own pass makes the view.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return static_cast<bool>(browser.app().tile_view("webtile-1")); }, 30s, 100ms));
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

  // Both windows are the program's, with its class and icon; the view is a transient of main,
  // not kept above the desktop.
  X11Probe x(display.name());
  ASSERT_TRUE(x.ok());
  auto main_window = platform::x11_find_window("main", 30s);
  auto tile_window = platform::x11_find_window("site", 30s);
  ASSERT_TRUE(main_window.ok()) << main_window.error();
  ASSERT_TRUE(tile_window.ok()) << tile_window.error();
  for (unsigned long w : {*main_window, *tile_window}) {
    const std::string wm_class = x.wm_class(w);
    EXPECT_TRUE(wm_class.ends_with("/quelt-desktop")) << wm_class;
    const auto icon = x.longs(w, "_NET_WM_ICON", XA_CARDINAL);
    ASSERT_EQ(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
  }
  EXPECT_EQ(x.transient_for(*tile_window), *main_window);
  EXPECT_FALSE(x.has_state(*tile_window, "_NET_WM_STATE_ABOVE"));
  EXPECT_GT(x.stacking_index(*tile_window), x.stacking_index(*main_window));

  // Another program's window raised over main covers the view as well.
  ::Display *d = x.display();
  const auto main_at = x.geometry(*main_window);
  ASSERT_EQ(main_at.size(), 4u);
  ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), main_at[0], main_at[1], 900, 700, 0,
                                       0, 0x101010);
  XSizeHints place{};
  place.flags = USPosition | USSize;  // where it asks to be, not where the manager finds room
  place.x = main_at[0];
  place.y = main_at[1];
  place.width = 900;
  place.height = 700;
  XSetWMNormalHints(d, other, &place);
  XMapRaised(d, other);
  XSync(d, False);
  auto above_both = [&] {
    return x.viewable(other) && x.stacking_index(other) > x.stacking_index(*tile_window) &&
           x.stacking_index(other) > x.stacking_index(*main_window);
  };
  EXPECT_TRUE(testing_support::eventually(above_both, 30s, 50ms))
      << "the other program's window did not come above main and the view";
  auto covered = shot_until("1b-covered", [](const Shot &s) { return !s.box_of(kSite); });
  ASSERT_TRUE(covered);
  EXPECT_FALSE(covered->box_of(kSite)) << "the view shows through another program's window";
  XDestroyWindow(d, other);
  XSync(d, False);
  auto uncovered = shot_until("1c-uncovered", covers(tile));
  ASSERT_TRUE(uncovered);
  EXPECT_TRUE(covers(tile)(*uncovered)) << "the view did not show again over its frame";

  // The page scrolls the frame half out of the viewport: the view follows with the clip.
  browser.eval("main", "window.scrollTo(0, 230); true");
  tile = report();
  EXPECT_EQ(tile["clip"]["y"], 0);
  EXPECT_EQ(tile["clip"]["h"], 130);
  auto second = shot_until("2-scrolled", covers(tile));
  ASSERT_TRUE(second);
  EXPECT_TRUE(covers(tile)(*second)) << tile.dump();

  // The user moves the main window: the view follows it.
  XMoveWindow(d, *main_window, main_at[0] + 70, main_at[1] + 45);
  XSync(d, False);
  auto moved = shot_until("2b-main-moved", [&](const Shot &s) {
    auto marker = s.box_of(kMarker);
    return marker && marker->x0 != first->box_of(kMarker)->x0 && covers(tile)(s);
  });
  ASSERT_TRUE(moved);
  EXPECT_TRUE(covers(tile)(*moved)) << tile.dump();

  // Scrolled out of sight: the view is gone from the screen, no strip of it left anywhere.
  browser.eval("main", "window.scrollTo(0, 1000); true");
  tile = report();
  EXPECT_FALSE(tile["visible"].get<bool>());
  auto third = shot_until("3-out-of-sight", [](const Shot &s) { return !s.box_of(kSite); });
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->box_of(kSite));
  EXPECT_TRUE(third->box_of(kMarker));
  EXPECT_FALSE(x.viewable(*tile_window));

  // Back in sight: mapped again exactly over the frame, still a transient of main.
  browser.eval("main", "window.scrollTo(0, 0); true");
  tile = report();
  auto fourth = shot_until("4-back", covers(tile));
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(covers(tile)(*fourth)) << tile.dump();
  EXPECT_EQ(x.transient_for(*tile_window), *main_window);

  browser.stop();
  if (old_display)
    ::setenv("DISPLAY", saved.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quelt::web_tiles::testing
