// The tray model: items, labels by effective language, relabelling, clicks.
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log_setup.hpp"
#include "tests/app/core/app_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

using testing::AppFixture;

// Builds the tray on the in-process backend and checks its items as objects, without a visible
// tray. Labels depend on two things: the effective language, taken here from the LANGUAGE
// variable, and whether an item is enabled. relabel_tray_menu recomputes them on the existing
// items, so pointers taken earlier see the new text. Clicks go through click_tray_item, which
// starts the work and returns; the results are therefore awaited through the log, the backend's
// windows and the item's state.
TEST(Tray, FollowsTheSystemLanguageUntilOneIsChosen) {
  ::setenv("LANGUAGE", "de_DE.UTF-8", 1);
  AppFixture f;
  ASSERT_TRUE(build_tray(*f.app).ok());
  auto tray = f.app->state<Tray>();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id(), "quelt");
  EXPECT_EQ(tray->tooltip(), "Quelt");
  ASSERT_EQ(tray->items().size(), 2u);
  EXPECT_EQ(tray->items()[0]->id(), "check-for-updates");
  EXPECT_EQ(tray->items()[0]->label(), "Nach Updates suchen \u2026");
  EXPECT_TRUE(tray->items()[0]->enabled());
  EXPECT_EQ(tray->items()[1]->id(), "agent-access");
  EXPECT_EQ(tray->items()[1]->label(), "Agent-Zugriff \u2026");
  EXPECT_TRUE(tray->items()[1]->enabled());
  // Both states must share one item object, so that a change made through either is seen in the
  // other.
  EXPECT_EQ(f.app->state<AgentAccessItem>()->item, tray->items()[1]);

  ::setenv("LANGUAGE", "nn_NO", 1);
  // The language is looked up again at each relabelling: nn_NO now gives Norwegian text on the
  // items that were built in German.
  relabel_tray_menu(*f.app);
  EXPECT_EQ(tray->items()[0]->label(), "Se etter oppdateringer \u2026");
  EXPECT_EQ(tray->items()[1]->label(), "Agenttilgang \u2026");
  ::setenv("LANGUAGE", "en_US", 1);
}

TEST(Tray, ClicksStartTheirWorkAndReturn) {
  AppFixture f;
  ASSERT_TRUE(build_tray(*f.app).ok());
  // Opened before the clicks so that the messages of the tasks they start are caught.
  log::LogCapture capture(log::parse_log_filter("info"));
  EXPECT_TRUE(click_tray_item(*f.app, "check-for-updates"));
  EXPECT_TRUE(click_tray_item(*f.app, "agent-access"));
  // An id with no item behind it is reported as false.
  EXPECT_FALSE(click_tray_item(*f.app, "quit"));
  // The check runs as a task: its outcome (this application has no updater plug-in of the
  // program) arrives later as a dialog, and the item is enabled again with its check label.
  testing_support::eventually(
      [&] { return capture.text().find("update dialog") != std::string::npos; }, 20s);
  EXPECT_NE(capture.text().find("INFO  quelt_desktop_lib::shell_update] update dialog: Checking "
                                "for updates failed: the updater plug-in is not available"),
            std::string::npos)
      << capture.text();
  // The agent-access item opens the settings window.
  ASSERT_TRUE(
      testing_support::eventually([&] { return f.backend->window("agent-settings").has_value(); }));
  // Only the start is compared, because the value after "lang=" follows the language in effect.
  EXPECT_TRUE(f.backend->window("agent-settings")
                  ->options.url.starts_with("http://queltagent.localhost/settings.html?lang="));
  auto item = f.app->state<Tray>()->item("check-for-updates");
  // Awaited separately, since the item need not be enabled again at the moment the dialog is
  // logged.
  EXPECT_TRUE(testing_support::eventually([&] { return item->enabled(); }));
  EXPECT_EQ(item->label(), "Check for Updates \u2026");
}

TEST(Tray, UpdateItemShowsTheCheckingLabelWhileDisabled) {
  AppFixture f;
  ASSERT_TRUE(build_tray(*f.app).ok());
  auto item = f.app->state<Tray>()->item("check-for-updates");
  // The disabled state alone selects the checking label; no update check runs in this test.
  item->set_enabled(false);
  relabel_tray_menu(*f.app);
  EXPECT_EQ(item->label(), "Checking for Updates \u2026");
  item->set_enabled(true);
  relabel_tray_menu(*f.app);
  EXPECT_EQ(item->label(), "Check for Updates \u2026");
}

}  // namespace
}  // namespace quelt::app
