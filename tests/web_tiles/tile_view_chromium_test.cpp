// Web tiles on headless Chromium: tile URLs against the browser's own URL serialiser, tile views
// as real page targets (navigation check, links for other programs, popups, history, loads, no
// invoke channel), and the whole road from a layout report to an overlaid tile with its state.
#include <gtest/gtest.h>

#include "framework/invoke.hpp"
#include "tests/framework/chromium/browser_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/web_tiles/local_site.hpp"
#include "web_tiles/framing_probe.hpp"
#include "web_tiles/layout_pass.hpp"
#include "web_tiles/tile_links.hpp"
#include "web_tiles/tile_state.hpp"

namespace quelt::web_tiles::testing {
namespace {

using namespace std::chrono_literals;
using framework::chromium::testing::BrowserFixture;
using nlohmann::json;
using nlohmann::ordered_json;

// The main page records what the shell pushes into it.
const char *kMainPage = R"(<!doctype html><title>main</title><script>
window.__states = []; window.__overlays = [];
window.__queltDesktopWebTiles = {
  state: function (s) { window.__states.push(s); },
  overlays: function (l) { window.__overlays.push(l); }
};
</script><body>main</body>)";

// Tests recognise the loaded page by its title, so each page needs one of its own. Both arguments
// go in unescaped.
std::string page(const std::string &title, const std::string &body) {
  return "<!doctype html><title>" + title + "</title><body>" + body + "</body>";
}

// A site that refuses framing, with a second page and links for other programs.
std::string site_answer(const std::string &path) {
  // The header only stops the page from being framed; as the top page of a tile view it still
  // loads. It is also what makes the probe in the layout test call for a view.
  const std::string deny = "X-Frame-Options: DENY\r\n";
  if (path == "/one")
    return LocalSite::response(
        "200 OK", deny,
        page("one",
             "<a id=two href=/two>two</a><a id=tel href='tel:+4712345678'>call</a>"
             "<a id=mail href='mailto:a@b.example'>mail</a>"
             "<a id=local href='http://quelt.localhost/index.html'>local</a>"));
  if (path == "/two") return LocalSite::response("200 OK", deny, page("two", "second"));
  return "";
}

// Each test gets a fresh browser and site, with window main already open before its body runs.
struct ChromiumTiles : ::testing::Test {
  BrowserFixture browser;
  LocalSite site{site_answer};

  void SetUp() override {
    browser.files["quelt.localhost"]["/index.html"] = {"text/html", kMainPage};
    browser.start();
    browser.open("main", "http://quelt.localhost/index.html");
    ASSERT_TRUE(browser.wait_for("main", "document.title === 'main'"));
  }
  bool wait_for_tile(const std::string &label, const std::string &expression) {
    return browser.wait_for(label, expression, 30s);
  }
};

// The browser's own URL parser supplies the expected values, so tile_url is compared with the
// engine that loads the tiles rather than with a hand-written table.
TEST_F(ChromiumTiles, TileUrlsAreSerialisedAsTheBrowserDoes) {
  // The literal with \xBC is split before "cher" because c is a hex digit and would be read as
  // part of the escape.
  const std::vector<std::string> inputs = {
      "https://A.Example.COM/",
      "HTTP://example.com:80/a/./b/../c",
      "https://example.com:443",
      "http://example.com:8080/path?query=a b#frag ment",
      "https://user:pa ss@example.com/",
      "http://b\xC3\xBC"
      "cher.example/\xC3\xA9t\xC3\xA9",
      "http://0x7f.1/",
      "http://[0:0::1]:81/x",
      "https://example.com\\path\\to",
      "https://ex\tam\nple.com/a\tb",
      "http://example.com/%7Efoo/%2e%2E/bar",
      "https://example.com/?a=%zz&b=\xE2\x82\xAC",
      "https://EXAMPLE.com./",
      "http://192.168.0.257/",
      "  https://example.com/trimmed  ",
  };
  // The inputs go into the script as a JSON array, which is also a valid JavaScript literal. A URL
  // the browser rejects becomes null, which keeps the results in step with the inputs: the path
  // /a/./b/../c comes back as /a/c without the default port 80, while a last octet of 257 throws
  // because it does not fit a byte.
  json expected = browser.eval("main", "JSON.stringify(" + json(inputs).dump() +
                                           ".map(function (s) { try { return new "
                                           "URL(s.trim()).href; } catch (e) { return null; } }))");
  ASSERT_TRUE(expected.is_string());
  json hrefs = json::parse(expected.get<std::string>());
  ASSERT_EQ(hrefs.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto ours = tile_url(inputs[i]);
    if (hrefs[i].is_null()) {
      EXPECT_FALSE(ours) << inputs[i];
    } else {
      ASSERT_TRUE(ours) << inputs[i];
      EXPECT_EQ(*ours, hrefs[i].get<std::string>()) << inputs[i];
    }
  }
}

// Drives one view through its life: refused links, an allowed one, history, a popup and closing.
// The order matters, since the history checks need the refused clicks to have left /one in place,
// and the final path check covers everything before it.
TEST_F(ChromiumTiles, ATileViewIsAPageOfItsOwnWithTheTilesRules) {
  // The callbacks fill asked, popups and loads while the test waits, so each access takes this
  // lock.
  std::mutex m;
  std::vector<std::string> asked, popups;
  std::vector<framework::PageLoad> loads;
  framework::TileViewOptions options;
  options.label = "webtile-1";
  options.url = site.url("/one");
  options.bounds = {10, 20, 300, 200};
  options.on_navigation = [&](const std::string &url) {
    std::lock_guard lock(m);
    asked.push_back(url);
    // No opener is passed, so tel: and mailto: are merely denied here; the layout test checks that
    // a tel: link is handed on.
    return tile_link_filter(url, {}) ? framework::NavigationDecision::Allow
                                     : framework::NavigationDecision::Deny;
  };
  options.on_new_window = [&](const std::string &url, const std::string &) {
    std::lock_guard lock(m);
    popups.push_back(url);
  };
  options.on_page_load = [&](framework::PageLoad kind) {
    std::lock_guard lock(m);
    loads.push_back(kind);
  };
  // Counted before the view exists, so the same number must return once it is closed.
  const int pages_before = *browser.backend().page_target_count();
  auto view = browser.app().create_tile_view("main", options);
  ASSERT_TRUE(view.ok()) << view.error();
  ASSERT_TRUE(wait_for_tile("webtile-1", "document.title === 'one'"));
  EXPECT_EQ(*view->url(), site.url("/one"));
  EXPECT_TRUE(browser.app().tile_view("webtile-1"));
  // No invoke channel, and no *.localhost request reaches anything.
  EXPECT_EQ(browser.eval("webtile-1", std::string("typeof window.") + framework::kPageIpcGlobal),
            "undefined");
  // Both outcomes turn into a string, so a rejected fetch reads as 'failed' instead of surfacing
  // as a script error.
  EXPECT_EQ(browser.eval(
                "webtile-1",
                "fetch('http://quelt.localhost/index.html').then(() => 'reached', () => 'failed')"),
            "failed");

  // Refused navigations keep the page: a *.localhost document, a telephone and a mail link.
  for (const char *id : {"local", "tel", "mail"})
    browser.eval("webtile-1", std::string("document.getElementById('") + id + "').click(); true");
  // A click only starts a navigation; the question reaches on_navigation later, in no promised
  // order, hence the wait for all three.
  testing_support::eventually(
      [&] {
        std::lock_guard lock(m);
        auto has = [&](const char *prefix) {
          return std::any_of(asked.begin(), asked.end(),
                             [&](auto &u) { return u.rfind(prefix, 0) == 0; });
        };
        return has("tel:") && has("mailto:") && has("http://quelt.localhost");
      },
      20s, 50ms);
  {
    std::lock_guard lock(m);
    // Exactly one question per click: a refused navigation must not be tried again.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "tel:+4712345678"), 1) << json(asked).dump();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "mailto:a@b.example"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "http://quelt.localhost/index.html"), 1);
  }
  // There is no event for a page that stays put, so a wrongly allowed navigation gets 300 ms to
  // show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(browser.eval("webtile-1", "document.title"), "one");

  // An allowed navigation, then history.
  browser.eval("webtile-1", "document.getElementById('two').click(); true");
  ASSERT_TRUE(wait_for_tile("webtile-1", "document.title === 'two'"));
  // /two was reached from /one, so there is an entry behind and none ahead; after history.back()
  // there is one ahead.
  auto history = view->history(5s);
  ASSERT_TRUE(history.ok()) << history.error();
  EXPECT_TRUE(history->can_go_back);
  EXPECT_FALSE(history->can_go_forward);
  ASSERT_TRUE(view->eval("history.back()").ok());
  ASSERT_TRUE(wait_for_tile("webtile-1", "document.title === 'one'"));
  EXPECT_TRUE(view->history(5s)->can_go_forward);

  // A popup is refused: the handler hears of it and no page is left open.
  browser.eval("webtile-1", "window.open('https://popup.example/x'); true");
  testing_support::eventually([&] {
    std::lock_guard lock(m);
    return !popups.empty();
  });
  {
    std::lock_guard lock(m);
    EXPECT_EQ(popups, std::vector<std::string>{"https://popup.example/x"});
    // /one and /two account for two starts and two finishes; going back may add a third, so the
    // counts are lower bounds.
    EXPECT_GE(std::count(loads.begin(), loads.end(), framework::PageLoad::Finished), 2);
    EXPECT_GE(std::count(loads.begin(), loads.end(), framework::PageLoad::Started), 2);
  }
  ASSERT_TRUE(view->close().ok());
  EXPECT_TRUE(view->is_closed());
  EXPECT_FALSE(browser.app().tile_view("webtile-1"));
  // The page target can outlast close() for a moment, so the count is polled before it is
  // compared.
  testing_support::eventually(
      [&] { return *browser.backend().page_target_count() == pages_before; });
  EXPECT_EQ(*browser.backend().page_target_count(), pages_before);
  auto paths = site.requested_paths();
  // The browser asks for the icon by itself, so that request says nothing about the tile's links.
  std::erase(paths, "/favicon.ico");
  // Only the tile's own pages reached the site (history may take /one from the cache).
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/one");
  EXPECT_EQ(paths[1], "/two");
  for (auto &p : paths) EXPECT_TRUE(p == "/one" || p == "/two") << p;
}

// Runs the real probe, passes and view together and replaces the link opener with a recorder. Its
// steps wait for what the page has recorded, because probing, loading and pushing finish after the
// call that began them.
TEST_F(ChromiumTiles, ALayoutReportEndsInAnOverlaidTileWithItsState) {
  std::mutex m;
  std::vector<std::string> opened;
  TileServices services;
  services.probe = [](const std::string &url) { return probe_framing(url, {5s, 5s}); };
  services.open_link = [&](std::string url) {
    std::lock_guard lock(m);
    opened.push_back(std::move(url));
  };
  browser.app().manage(std::make_shared<WebTiles>(std::move(services)));
  auto tiles = browser.app().state<WebTiles>();
  ordered_json layout =
      ordered_json::array({{{"id", "t1"},
                            {"url", site.url("/one")},
                            {"frame", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}},
                            {"clip", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}},
                            {"visible", true}}});
  ASSERT_TRUE(store_tile_layout(*tiles, parse_tile_layout(layout)));
  apply_tile_layout(browser.app());
  // The probe finds the site refusing framing; its pass makes the view and tells the page.
  ASSERT_TRUE(browser.wait_for("main", "JSON.stringify(window.__overlays) === '[[\"t1\"]]'", 30s));
  ASSERT_TRUE(wait_for_tile("webtile-1", "document.title === 'one'"));
  // All recorded states are searched, not just the last, as further loads may have pushed others
  // meanwhile.
  ASSERT_TRUE(browser.wait_for(
      "main", "window.__states.some(s => s.tileId === 't1' && s.url.endsWith('/one'))", 30s));

  browser.eval("webtile-1", "document.getElementById('two').click(); true");
  ASSERT_TRUE(browser.wait_for(
      "main", "window.__states.some(s => s.url.endsWith('/two') && s.canGoBack)", 30s));
  // The returned state may still describe the page before the move, so the test waits for the
  // pushed one.
  auto back = web_tile_nav(browser.app(), *tiles, "t1", "back");
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_TRUE(browser.wait_for(
      "main", "window.__states.some(s => s.url.endsWith('/one') && s.canGoForward)", 30s));
  auto state = web_tile_nav(browser.app(), *tiles, "t1", "state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->url, site.url("/one"));
  EXPECT_TRUE(state->canGoForward);
  EXPECT_EQ(web_tile_nav(browser.app(), *tiles, "t1", "Back").error(),
            "Invalid frame navigation request.");

  // The tel link exists only on /one, so this click depends on the earlier step back.
  browser.eval("webtile-1", "document.getElementById('tel').click(); true");
  testing_support::eventually([&] {
    std::lock_guard lock(m);
    return !opened.empty();
  });
  std::lock_guard lock(m);
  EXPECT_EQ(opened, std::vector<std::string>{"tel:+4712345678"});
}

}  // namespace
}  // namespace quelt::web_tiles::testing
