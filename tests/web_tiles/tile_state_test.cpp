// Navigation and state of overlaid tiles on the in-process backend: web_tile_nav's actions and
// errors, the state read from the view (with and without the engine's history answer) and the
// pushes after finished loads.
#include "web_tiles/tile_state.hpp"

#include "tests/web_tiles/tile_fixture.hpp"

namespace quelt::web_tiles::testing {
namespace {

const std::string kA = "https://a.example/";

// A fixture with tile t1 overlaid by view webtile-1.
struct Overlaid : TileFixture {
  Overlaid() {
    set_refuses(kA, true);
    layout(ordered_json::array({tile("t1", kA)}));
    run_probes();
    EXPECT_TRUE(view_of("t1"));
    wait_state_pushes(1);
  }
  Result<TileState> nav(const std::string &id, const std::string &action) {
    return web_tile_nav(*app, *tiles, id, action);
  }
};

TEST(TileNavigation, ActionsAndTheirErrors) {
  Overlaid f;
  auto missing = f.nav("nope", "sideways");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Tile frame not found.");
  auto capital = f.nav("t1", "Back");
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.error(), "Invalid frame navigation request.");

  auto state = f.nav("t1", "state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(tile_state_json(*state),
            R"({"tileId":"t1","url":"https://a.example/","canGoBack":false,"canGoForward":false})");
  EXPECT_TRUE(f.view_record("webtile-1")->evaluated.empty());

  // back runs whether or not the view can go back; the engine's answer is the state.
  f.backend->edit_tile_view("webtile-1", [](auto &t) {
    t.history = framework::HistoryState{false, true};
  });
  ASSERT_TRUE(f.nav("t1", "back").ok());
  auto forward = f.nav("t1", "forward");
  ASSERT_TRUE(forward.ok());
  EXPECT_TRUE(forward->canGoForward);
  ASSERT_TRUE(f.nav("t1", "reload").ok());
  auto record = f.view_record("webtile-1");
  EXPECT_EQ(record->evaluated, (std::vector<std::string>{"history.back()", "history.forward()"}));
  EXPECT_EQ(record->reloads, 1);

  f.backend->edit_tile_view("webtile-1", [](auto &t) { t.failure = "the page has gone away"; });
  auto failed = f.nav("t1", "reload");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the page has gone away");

  // A view that is gone, while its record stays.
  f.backend->edit_tile_view("webtile-1", [](auto &t) { t.closed = true; });
  EXPECT_EQ(f.nav("t1", "state").error(), "Tile frame not found.");
}

TEST(TileNavigation, AHiddenKeptViewIsStillFound) {
  Overlaid f;
  f.layout(ordered_json::array());
  ASSERT_FALSE(f.view_record("webtile-1")->shown);
  auto state = f.nav("t1", "back");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(f.view_record("webtile-1")->evaluated, std::vector<std::string>{"history.back()"});
}

TEST(TileState, UrlIsCutTo4096Characters) {
  Overlaid f;
  const std::string long_url = "https://a.example/" + std::string(5000 - 18, 'x');
  f.backend->edit_tile_view("webtile-1", [&](auto &t) { t.url = long_url; });
  auto state = f.nav("t1", "state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->url, long_url.substr(0, 4096));
  f.backend->edit_tile_view("webtile-1", [&](auto &t) { t.url = "not a url"; });
  EXPECT_EQ(f.nav("t1", "state")->url, "not a url");
}

TEST(TileState, WithoutTheEnginesAnswerBackNeedsTwoLoads) {
  Overlaid f;
  f.backend->edit_tile_view("webtile-1", [](auto &t) { t.history.reset(); });
  const std::size_t before = f.state_pushes().size();
  f.backend->fire_tile_load("webtile-1", framework::PageLoad::Started);
  f.backend->fire_tile_load("webtile-1", framework::PageLoad::Finished);
  auto first = f.wait_state_pushes(before + 1);
  ASSERT_EQ(first.size(), before + 1);
  EXPECT_EQ(first.back(),
            R"({"tileId":"t1","url":"https://a.example/","canGoBack":false,"canGoForward":false})");
  EXPECT_EQ(f.view_of("t1")->loads, 1u);  // the started event counted nothing
  f.backend->fire_tile_load("webtile-1", framework::PageLoad::Finished);
  auto second = f.wait_state_pushes(before + 2);
  ASSERT_EQ(second.size(), before + 2);
  EXPECT_EQ(second.back(),
            R"({"tileId":"t1","url":"https://a.example/","canGoBack":true,"canGoForward":false})");
}

TEST(TileState, PushesNeedTheTileAndWindowMain) {
  Overlaid f;
  const std::size_t before = f.state_pushes().size();
  // The tile's record goes (a later pass): a finished load pushes nothing.
  f.tiles->tables.lock()->views.clear();
  f.backend->fire_tile_load("webtile-1", framework::PageLoad::Finished);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.state_pushes().size(), before);
  // Without window main a push is dropped without an error.
  f.backend->user_closes("main");
  push_tile_state(*f.app, {"t1", kA, false, false});
  EXPECT_EQ(f.state_pushes().size(), before);
}

}  // namespace
}  // namespace quelt::web_tiles::testing
