// The Chromium engine's tables without a browser: the window registry's reservations and its
// ends, the session table's claims of attached pages and what it forgets with a session.
#include <gtest/gtest.h>

#include <thread>

#include "framework/chromium/session_table.hpp"
#include "framework/chromium/window_registry.hpp"

namespace quelt::framework::chromium {
namespace {

std::shared_ptr<WindowState> window_state(const std::string &label, bool tile = false) {
  auto state = std::make_shared<WindowState>();
  state->label = label;
  state->tile = tile;
  return state;
}

TEST(WindowRegistry, ReservesLabelsAndGivesTheFirstPageToTheFirstWindowOnly) {
  WindowRegistry registry;
  registry.set_spare_target("first-page");
  auto tile = window_state("tile", true);
  auto main = window_state("main");
  auto other = window_state("other");
  auto stale = window_state("main");

  auto tile_target = registry.reserve(tile);
  ASSERT_TRUE(tile_target.ok());
  EXPECT_EQ(*tile_target, "");  // a tile view never takes the browser's first page
  auto main_target = registry.reserve(main);
  ASSERT_TRUE(main_target.ok());
  EXPECT_EQ(*main_target, "first-page");
  auto other_target = registry.reserve(other);
  ASSERT_TRUE(other_target.ok());
  EXPECT_EQ(*other_target, "");

  auto taken = registry.reserve(stale);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "a window labelled main exists");
  // Another window of the same label does not remove the one that holds it.
  registry.remove(stale);
  EXPECT_FALSE(registry.reserve(stale).ok());

  EXPECT_EQ(registry.session_of("main"), std::optional<std::string>(""));
  main->session_id = "S-main";
  registry.claimed(*main);
  EXPECT_EQ(registry.session_of("main"), std::optional<std::string>("S-main"));
  registry.remove(main);
  EXPECT_EQ(registry.session_of("main"), std::nullopt);
}

TEST(WindowRegistry, TakesNoWindowOnceTheBrowserEndedAndStopsOnce) {
  WindowRegistry registry;
  EXPECT_TRUE(registry.reserve(window_state("main")).ok());
  registry.mark_unsettled("main");

  auto ended = registry.end();
  ASSERT_TRUE(ended.has_value());
  ASSERT_EQ(ended->windows.size(), 1u);
  EXPECT_EQ(ended->windows[0]->label, "main");
  EXPECT_EQ(ended->unsettled, std::vector<std::string>{"main"});
  EXPECT_TRUE(ended->had_window);
  auto late = registry.reserve(window_state("late"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "the browser is not running");

  // The backend still stops after the browser's end; a second stop, or an end while stopping,
  // finds nothing to do.
  EXPECT_FALSE(registry.stopping());
  auto stopped = registry.stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->windows.empty());
  EXPECT_TRUE(registry.stopping());
  EXPECT_FALSE(registry.stop().has_value());
  EXPECT_FALSE(registry.end().has_value());
}

TEST(SessionTable, ClaimsAPageThatAttachesWhileItWaits) {
  SessionTable table;
  auto window = window_state("main");
  std::jthread attach([&] { table.add_unclaimed_page("T1", {"S1", "about:blank"}); });
  // The generous limit only bounds a failure: the page's arrival wakes the claim.
  auto placeholder = table.claim_page("T1", window, std::chrono::minutes(2));
  ASSERT_EQ(placeholder, std::optional<std::string>("about:blank"));
  EXPECT_EQ(window->target_id, "T1");
  EXPECT_EQ(window->session_id, "S1");
  auto info = table.find("S1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->kind, SessionInfo::Window);
  EXPECT_EQ(info->window, window);
  // A claimed page is no longer waiting for a window.
  EXPECT_EQ(table.claim_page("T1", window_state("other"), std::chrono::milliseconds(0)),
            std::nullopt);
}

TEST(SessionTable, KnowsTopLevelFramesAndForgetsASessionWhole) {
  SessionTable table;
  auto window = window_state("main");
  table.add("S1", {SessionInfo::Window, window, "T1"});
  table.add("S2", {SessionInfo::Frame, window, "F2"});

  EXPECT_EQ(table.frame_navigated("S1", "T1", "http://a.test", true), window);
  EXPECT_EQ(table.frame_navigated("S1", "child", "http://b.test", false), nullptr);
  EXPECT_EQ(table.frame_navigated("S2", "F2", "http://c.test", true), nullptr);
  table.context_created("S1", 7, {"T1", "http://a.test", true});
  EXPECT_EQ(table.frame_origin("S1", "child"), "http://b.test");
  ASSERT_TRUE(table.context("S1", 7).has_value());
  EXPECT_EQ(table.context("S1", 7)->origin, "http://a.test");

  auto removed = table.remove("S1");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->window, window);
  EXPECT_EQ(table.find("S1"), std::nullopt);
  EXPECT_EQ(table.frame_origin("S1", "T1"), "");
  EXPECT_EQ(table.context("S1", 7), std::nullopt);
  EXPECT_EQ(table.frame_origin("S2", "F2"), "http://c.test");  // other sessions keep theirs
}

}  // namespace
}  // namespace quelt::framework::chromium
