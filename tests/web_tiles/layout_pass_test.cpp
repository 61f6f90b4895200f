// The layout pass on the in-process backend with the test's clock and probe: which tiles are
// overlaid, when probes run, how views are made, placed, hidden, kept and closed, and what the
// page is told.
#include "tests/web_tiles/tile_fixture.hpp"

namespace quelt::web_tiles::testing {
namespace {

const std::string kA = "https://a.example/";
const std::string kB = "https://b.example/";

TEST(TileLayoutPass, ABlockedSiteGetsAViewOnceItsProbeHasRun) {
  TileFixture f;
  f.set_refuses(kA, true);
  // Two tiles share one URL: one probe.
  ASSERT_TRUE(
      f.layout(ordered_json::array({tile("t1", kA), tile("t2", kA, rect(0, 400, 50, 60))})));
  EXPECT_TRUE(f.backend->tile_view_labels().empty());
  EXPECT_TRUE(f.overlay_pushes().empty());
  EXPECT_EQ(f.waiting(), 1u);
  f.run_probes();
  EXPECT_EQ(f.probed, std::vector<std::string>{kA});
  EXPECT_EQ(f.backend->tile_view_labels(), (std::vector<std::string>{"webtile-1", "webtile-2"}));
  auto v1 = f.view_record("webtile-1");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->parent, "main");
  EXPECT_EQ(v1->url, kA);
  EXPECT_EQ(v1->bounds, (framework::Rect{10, 20, 300, 150}));
  EXPECT_TRUE(v1->shown);
  EXPECT_EQ(f.view_record("webtile-2")->bounds, (framework::Rect{0, 400, 50, 60}));
  EXPECT_EQ(f.overlay_pushes(), std::vector<std::string>{R"(["t1","t2"])"});
  // Each newly overlaid tile gets one state push.
  auto states = f.wait_state_pushes(2);
  ASSERT_EQ(states.size(), 2u);
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states[0],
            R"({"tileId":"t1","url":"https://a.example/","canGoBack":false,"canGoForward":false})");
  EXPECT_EQ(f.view_of("t1")->shown_at, (TileRect{10, 20, 300, 150}));

  // The tile's link filter and new-window handler are the tile ones.
  EXPECT_EQ(f.backend->fire_tile_navigation("webtile-1", "tel:+4712345678"),
            framework::NavigationDecision::Deny);
  EXPECT_EQ(f.backend->fire_tile_navigation("webtile-1", "http://quelt.localhost/"),
            framework::NavigationDecision::Deny);
  EXPECT_EQ(f.backend->fire_tile_navigation("webtile-1", "https://c.example/x"),
            framework::NavigationDecision::Allow);
  f.backend->fire_tile_new_window("webtile-1", "https://popup.example/");
  EXPECT_EQ(f.opened_links,
            (std::vector<std::string>{"tel:+4712345678", "https://popup.example/"}));
}

TEST(TileLayoutPass, TheSameLayoutRunsNoPassUnlessItIsEmpty) {
  TileFixture f;
  const ordered_json layout = ordered_json::array({tile("t1", kA)});
  EXPECT_TRUE(f.layout(layout));
  EXPECT_FALSE(f.layout(layout));
  EXPECT_TRUE(f.layout(ordered_json::array()));
  EXPECT_TRUE(f.layout(ordered_json::array()));
  EXPECT_TRUE(f.layout("not an array"));
  EXPECT_EQ(f.waiting(), 1u);
}

TEST(TileLayoutPass, VerdictsOutliveTheLayoutAndAreRenewedAfter1800Seconds) {
  TileFixture f;
  f.set_refuses(kA, true);
  f.layout(ordered_json::array({tile("t1", kA)}));
  f.layout(ordered_json::array());  // the URL leaves before its probe ends
  f.run_probes();
  EXPECT_TRUE(f.backend->tile_view_labels().empty());
  f.advance(std::chrono::seconds(1799));
  f.layout(ordered_json::array({tile("t1", kA)}));
  EXPECT_EQ(f.backend->tile_view_labels(), std::vector<std::string>{"webtile-1"});  // at once
  EXPECT_EQ(f.waiting(), 0u);
  f.advance(std::chrono::seconds(1));
  f.set_refuses(kA, false);
  f.layout(ordered_json::array({tile("t1", kA, rect(10, 20, 300, 151))}));
  EXPECT_EQ(f.waiting(), 1u);  // one new probe; the old verdict holds meanwhile
  f.layout(ordered_json::array({tile("t1", kA, rect(10, 20, 300, 152))}));
  EXPECT_EQ(f.waiting(), 1u);
  EXPECT_EQ(f.view_record("webtile-1")->bounds, (framework::Rect{10, 20, 300, 152}));
  EXPECT_TRUE(f.view_record("webtile-1")->shown);
  f.run_probes();  // now framable: hidden, and closed at once as its tile is still laid out
  EXPECT_TRUE(f.view_record("webtile-1")->closed);
  EXPECT_FALSE(f.view_of("t1"));
  EXPECT_EQ(f.overlay_pushes(), (std::vector<std::string>{R"(["t1"])", "[]"}));
}

TEST(TileLayoutPass, InvisibleTilesKeepOrGetHiddenViews) {
  TileFixture f;
  f.set_refuses(kA, true);
  f.set_refuses(kB, true);
  f.layout(ordered_json::array({tile("t1", kA)}));
  f.run_probes();
  // t1's clip shrinks to zero width: its view is hidden and kept; t2 is new and invisible.
  f.layout(ordered_json::array(
      {tile("t1", kA, rect(10, 20, 0, 150)), tile("t2", kB, rect(5, 5, 0, 0))}));
  f.run_probes();
  auto v1 = f.view_record("webtile-1");
  EXPECT_FALSE(v1->shown);
  EXPECT_FALSE(v1->closed);
  EXPECT_FALSE(f.view_of("t1")->shown_at);
  auto v2 = f.view_record("webtile-2");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->bounds, (framework::Rect{0, 0, 1, 1}));
  EXPECT_FALSE(v2->shown);
  // Visible again: placed and shown.
  f.layout(
      ordered_json::array({tile("t1", kA, rect(1, 2, 3, 4)), tile("t2", kB, rect(5, 6, 7, 8))}));
  EXPECT_TRUE(f.view_record("webtile-1")->shown);
  EXPECT_EQ(f.view_record("webtile-1")->bounds, (framework::Rect{1, 2, 3, 4}));
  EXPECT_TRUE(f.view_record("webtile-2")->shown);
  EXPECT_EQ(f.view_record("webtile-2")->bounds, (framework::Rect{5, 6, 7, 8}));
}

TEST(TileLayoutPass, AtMostFourHiddenViewsStayForLessThan1800Seconds) {
  TileFixture f;
  ordered_json six = ordered_json::array();
  for (int i = 1; i <= 6; ++i) {
    const std::string url = "https://s" + std::to_string(i) + ".example/";
    f.set_refuses(url, true);
    six.push_back(tile("s" + std::to_string(i), url));
  }
  f.layout(six);
  f.run_probes();
  ASSERT_EQ(f.backend->tile_view_labels().size(), 6u);
  f.advance(std::chrono::seconds(10));
  f.layout(ordered_json::array());  // hides all six: four stay, two close
  int closed = 0;
  for (int i = 1; i <= 6; ++i) {
    auto v = f.view_record("webtile-" + std::to_string(i));
    EXPECT_FALSE(v->shown);
    closed += v->closed;
  }
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(f.tiles->tables.lock()->views.size(), 4u);

  // A newer hidden view pushes the older ones out: one new view, hidden later, leaves three of
  // the first six.
  const std::string c = "https://c.example/";
  f.set_refuses(c, true);
  f.advance(std::chrono::seconds(10));
  f.layout(ordered_json::array({tile("c", c)}));
  f.run_probes();
  f.advance(std::chrono::seconds(10));
  f.layout(ordered_json::array());
  EXPECT_EQ(f.tiles->tables.lock()->views.size(), 4u);
  EXPECT_TRUE(f.view_of("c"));
  // 1800 s after they were hidden, a pass closes them all.
  f.advance(std::chrono::seconds(1790));
  f.layout(ordered_json::array());
  EXPECT_EQ(f.tiles->tables.lock()->views.size(), 1u);  // only "c", hidden 1790 s ago
  f.advance(std::chrono::seconds(10));
  f.layout(ordered_json::array());
  EXPECT_TRUE(f.tiles->tables.lock()->views.empty());
  EXPECT_TRUE(f.view_record("webtile-7")->closed);
}

TEST(TileLayoutPass, AKeptViewComesBackWithItsLabelAndIsNavigatedOnlyForANewUrl) {
  TileFixture f;
  const std::string a2 = "https://a.example/other";
  f.set_refuses(kA, true);
  f.set_refuses(a2, true);
  f.layout(ordered_json::array({tile("t1", kA), tile("t9", a2)}));
  f.run_probes();
  f.tiles->tables.lock()->views["t1"].loads = 5;
  f.layout(ordered_json::array());
  f.layout(ordered_json::array({tile("t1", kA)}));
  EXPECT_EQ(f.view_of("t1")->label, "webtile-1");
  EXPECT_TRUE(f.view_record("webtile-1")->shown);
  EXPECT_TRUE(f.view_record("webtile-1")->navigations.empty());
  EXPECT_EQ(f.view_of("t1")->loads, 5u);
  // Its URL changes to one already known to be blocked: navigated, loads start again.
  f.layout(ordered_json::array());
  f.layout(ordered_json::array({tile("t1", a2)}));
  EXPECT_EQ(f.view_of("t1")->label, "webtile-1");
  EXPECT_EQ(f.view_record("webtile-1")->navigations, std::vector<std::string>{a2});
  EXPECT_EQ(f.view_of("t1")->loads, 0u);
  EXPECT_EQ(f.view_of("t1")->url, a2);
  EXPECT_EQ(f.waiting(), 0u);
}

TEST(TileLayoutPass, AHiddenViewWhoseTileIsStillLaidOutIsClosedAndLaterReplaced) {
  TileFixture f;
  const std::string next = "https://next.example/";
  f.set_refuses(kA, true);
  f.set_refuses(next, true);
  f.layout(ordered_json::array({tile("t1", kA)}));
  f.run_probes();
  // The tile's URL changes to one still being probed: not overlaid, view closed at once.
  f.layout(ordered_json::array({tile("t1", next)}));
  EXPECT_TRUE(f.view_record("webtile-1")->closed);
  EXPECT_FALSE(f.view_of("t1"));
  f.run_probes();
  EXPECT_EQ(f.view_of("t1")->label, "webtile-2");
  EXPECT_EQ(f.view_record("webtile-2")->url, next);
}

TEST(TileLayoutPass, AFailedViewUsesUpItsLabel) {
  TileFixture f;
  f.set_refuses(kA, true);
  f.set_refuses(kB, true);
  f.layout(ordered_json::array({tile("t1", kA)}));
  f.run_probes();
  f.backend->fail_next_tile_view("no view today");
  f.layout(ordered_json::array({tile("t1", kA), tile("t2", kB)}));
  f.run_probes();  // webtile-2 fails here
  EXPECT_FALSE(f.view_of("t2"));
  f.layout(ordered_json::array({tile("t1", kA), tile("t2", kB, rect(0, 0, 9, 9))}));
  EXPECT_EQ(f.view_of("t2")->label, "webtile-3");
}

TEST(TileLayoutPass, WithoutMainNoViewIsMadeAndNoLabelUsed) {
  TileFixture f(false);
  f.set_refuses(kA, true);
  f.layout(ordered_json::array({tile("t1", kA)}));
  f.run_probes();
  EXPECT_TRUE(f.backend->tile_view_labels().empty());
  EXPECT_EQ(f.tiles->tables.lock()->next_label, 0u);
  EXPECT_EQ(f.tiles->tables.lock()->overlay_ids, std::vector<std::string>{"t1"});
}

TEST(TileLayoutPass, ANewOrderIsPushedAgainWithoutNewStatePushes) {
  TileFixture f;
  f.set_refuses(kA, true);
  f.set_refuses(kB, true);
  f.layout(ordered_json::array({tile("t1", kA), tile("t2", kB)}));
  f.run_probes();
  f.run_probes();
  ASSERT_EQ(f.overlay_pushes().back(), R"(["t1","t2"])");
  const std::size_t states = f.wait_state_pushes(2).size();
  f.layout(ordered_json::array({tile("t2", kB), tile("t1", kA)}));
  EXPECT_EQ(f.overlay_pushes().back(), R"(["t2","t1"])");
  // Give a stray push time to arrive: none may.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.state_pushes().size(), states);
  const std::size_t pushes = f.overlay_pushes().size();
  f.layout(ordered_json::array({tile("t2", kB, rect(0, 0, 5, 5)), tile("t1", kA)}));
  EXPECT_EQ(f.overlay_pushes().size(), pushes);  // unchanged list: not pushed
}

}  // namespace
}  // namespace quelt::web_tiles::testing
