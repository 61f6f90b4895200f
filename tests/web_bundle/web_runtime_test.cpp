/*
 * Drives the web runtime through start, boot report, watchdog and relaunch, with real threads but
 * a recorded window and a temporary layout. A launch picks a build and counts an attempt; a page
 * that reports in time settles it, and a silent downloaded build is relaunched until it is given
 * up. Relaunches and watchdogs run on threads of their own, so tests wait for the launch number to
 * move and then call settle before they read what was recorded. Other tests cover the choice of a
 * build, its texts and the watchdog delay.
 */
#include "web_bundle/web_runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/web_bundle/build_fixtures.hpp"
#include "tests/web_bundle/fake_fetcher.hpp"
#include "tests/web_bundle/recording_window.hpp"
#include "web_bundle/app_scheme.hpp"
#include "web_bundle/boot_state.hpp"

namespace quelt::web_bundle {
namespace {

using namespace std::chrono_literals;
using testing::Layout;
using testing::manifest_json;

// A runtime over a hand-built layout with a recording main window.
struct Runtime : testing::RecordingWindow {
  Layout layout;
  std::atomic<int> shell_checks{0};
  bool window_open = true;

  Runtime() {
    rt->ota = layout.ota;
    // Short, so that tests which wait for the watchdog to fire end quickly.
    rt->watchdog_delay = 150ms;
    // Replaces the callback of the base, which reports the window as open at all times.
    rt->window.exists = [this] { return window_open; };
    rt->shell_update_check = [this] { shell_checks.fetch_add(1); };
  }
  // Threads must end before the members go, because the callbacks they run point into this object.
  ~Runtime() { settle(); }

  // The build is chosen first, since the watchdog guards the launch held in rt->active.
  void start() {
    rt->active = choose_initial_web_build(*layout.ota);
    start_boot_watchdog(rt);
  }
  // The page of the current launch loads its document.
  void load_page() { serve_main_request(*rt->active, {"GET", kMainStartUrl}, 255); }
  // Waits until no relaunch or watchdog thread runs.
  void settle() {
    // The result is not used here; the assertion below reports a thread that is still running
    // after the limit.
    wait_settled();
    ASSERT_EQ(rt->busy_threads.load(), 0);
  }
  BootState state() { return read_boot_state(layout.ota->statePath).state; }
  std::uint64_t served_build() {
    auto b = web_build_info(*rt->active);
    // The largest number stands for no build, because 0 is the number of the shipped build.
    return b ? b->buildNumber : ~0ull;
  }
};

TEST(ResolveWebBuild, OutcomesWithoutAUsableBuild) {
  {
    Runtime r;  // no build at all, updates off: no error text
    EXPECT_EQ(resolve_web_build(*r.layout.ota), (WebRoot{UpdateRequired{0, std::nullopt}}));
  }
  {
    Runtime r;  // the minimum is unmet and the update server cannot be reached
    r.layout.ship();
    // The state demands at least build 9, and the shipped build is 0, so only a download could
    // help.
    ASSERT_TRUE(write_boot_state(r.layout.ota->statePath, BootState{9}).ok());
    auto fetcher = std::make_shared<testing::FakeFetcher>();
    fetcher->fail("https://u.test/stable/quelt-web-bundle.json", "Could not connect");
    r.layout.ota->updateSource =
        WebUpdateSource{"https://u.test/stable/quelt-web-bundle.json", {VerifyingKey{}}};
    r.layout.ota->seams.fetcher = fetcher;
    EXPECT_EQ(resolve_web_build(*r.layout.ota),
              (WebRoot{UpdateRequired{
                  9, "https://u.test/stable/quelt-web-bundle.json: Could not connect"}}));
  }
  {
    Runtime r;  // the choice itself fails
    r.layout.ship();
    r.layout.ota->lock.poison_for_test();
    WebRoot root = resolve_web_build(*r.layout.ota);
    // When the choice fails, the required build is given as 0 and the text carries the cause.
    EXPECT_EQ(root, (WebRoot{UpdateRequired{0, "poisoned lock: another task failed inside"}}));
    EXPECT_EQ(choice_text(root),
              "update required (data needs build 0): Some(\"poisoned lock: another task failed "
              "inside\")");
  }
}

TEST(ChoiceText, Forms) {
  // The last field selects the first word: true gives Downloaded, false gives Bundled.
  EXPECT_EQ(choice_text(WebBuild{"1.2", "/w/builds/12", "index.html", 12, 1, true}),
            "Downloaded build 12 (1.2) from /w/builds/12");
  EXPECT_EQ(choice_text(WebBuild{"bundled", "/r/quelt", "index.html", 0, 1, false}),
            "Bundled build 0 (bundled) from /r/quelt");
  EXPECT_EQ(choice_text(UpdateRequired{7, std::nullopt}),
            "update required (data needs build 7): None");
  // The error is printed as a quoted literal, with quotes and line breaks escaped, so the text
  // stays on one line.
  EXPECT_EQ(choice_text(UpdateRequired{7, "a \"b\"\n"}),
            "update required (data needs build 7): Some(\"a \\\"b\\\"\\n\")");
}

TEST(BootWatchdog, SilentDownloadedBuildIsSkippedAfterTwoStarts) {
  Runtime r;
  r.layout.ship();
  r.layout.download(12);
  r.start();
  EXPECT_EQ(r.served_build(), 12u);
  r.load_page();  // the page loads but never reports
  // Launch 1 starts build 12 with attempt 1, and the watchdog makes launch 2 with attempt 2. When
  // that is silent too, launch 3 marks 12 as failed and takes the shipped build.
  testing_support::eventually([&] { return r.rt->active->launch() >= 3; });
  r.settle();
  EXPECT_EQ(r.rt->active->launch(), 3u);
  EXPECT_EQ(r.served_build(), 0u);  // the shipped build took over; it has no watchdog
  EXPECT_EQ(r.state().failedBuilds, std::vector<std::uint64_t>{12});
  // Each of the two relaunches navigates once; the first start does not go through the window.
  EXPECT_EQ(r.navigations, (std::vector<std::string>{kMainStartUrl, kMainStartUrl}));
}

TEST(BootWatchdog, ReportInTimePreventsTheRelaunchAndRunsTheBootTask) {
  Runtime r;
  r.layout.download(5);
  r.layout.download(12);
  r.start();
  r.load_page();
  report_boot_complete(r.rt);
  report_boot_complete(r.rt);  // a second report of the same launch changes nothing
  // Sleeps past the moment when the watchdog would have fired, so a wrong relaunch would show up.
  std::this_thread::sleep_for(r.rt->watchdog_delay + 100ms);
  r.settle();
  EXPECT_EQ(r.rt->active->launch(), 1u);
  EXPECT_TRUE(r.navigations.empty());
  EXPECT_EQ(r.shell_checks.load(), 1);
  // Build 12 is now both the minimum and the last good build, and the pending boot is cleared.
  EXPECT_EQ(r.state(), (BootState{12, 12, std::nullopt, {}, 0}));
  // The boot task also removes the older download, which is no longer needed once 12 has started.
  EXPECT_FALSE(std::filesystem::exists(r.layout.ota->webDir / "builds/5"));
}

TEST(BootReport, CountsOnlyForThePageOfTheCurrentLaunch) {
  Runtime r;
  r.layout.ship();
  // Far longer than the test, so the second launch can come from relaunch_web alone.
  r.rt->watchdog_delay = 10s;
  r.start();
  r.load_page();  // the page of launch 1 loads but has not reported yet
  relaunch_web(r.rt);
  r.settle();
  ASSERT_EQ(r.rt->active->launch(), 2u);
  report_boot_complete(r.rt);  // the old page reports after the relaunch: ignored
  EXPECT_EQ(r.shell_checks.load(), 0);
  EXPECT_FALSE(r.rt->active->boot_reported());
  // Loading the document again ties the page to launch 2, and from then on its report counts.
  r.load_page();
  report_boot_complete(r.rt);
  EXPECT_EQ(r.shell_checks.load(), 1);
  EXPECT_TRUE(r.rt->active->boot_reported());
}

TEST(BootReport, CountsWhenPagesAreNotServedThroughTheRuntime) {
  Runtime r;
  r.layout.ship();
  r.start();
  // No document was served, so there is no page launch to compare with, and the report is accepted
  // for the current launch.
  report_boot_complete(r.rt);
  EXPECT_EQ(r.shell_checks.load(), 1);
  EXPECT_EQ(r.state().lastGoodBuild, 0u);
  EXPECT_FALSE(r.state().pendingBoot);
}

TEST(Relaunch, OvertakenRequestsAndStaleWatchdogsDoNothing) {
  Runtime r;
  r.layout.download(12);
  r.rt->watchdog_delay = 500ms;
  // Chosen without start(), so no watchdog of launch 1 can interfere.
  r.rt->active = choose_initial_web_build(*r.layout.ota);  // pending {12, 1}
  {
    // While the mutex is held, no relaunch can do its work, so all three requests are made during
    // launch 1. The first to get the mutex moves on to launch 2, and the other two find their
    // launch overtaken.
    std::lock_guard hold(r.rt->relaunch_mutex);
    relaunch_web(r.rt);
    relaunch_web(r.rt);
    relaunch_web(r.rt);
  }
  testing_support::eventually([&] { return r.rt->active->launch() >= 2; });
  // Gives the overtaken requests time to act if they wrongly would.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.rt->active->launch(), 2u);                   // one relaunch did the work
  EXPECT_EQ(r.state().pendingBoot, (PendingBoot{12, 2}));  // counted once
  // The second argument names the launch the caller was watching; it no longer matches launch 2,
  // so nothing happens.
  relaunch_web(r.rt, 1);                                   // a watchdog of launch 1 comes too late
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.rt->active->launch(), 2u);
  EXPECT_EQ(r.navigations.size(), 1u);
  // The new page boots, so the watchdog armed by the relaunch ends without effect.
  r.load_page();
  report_boot_complete(r.rt);
  r.settle();
  EXPECT_EQ(r.rt->active->launch(), 2u);
}

TEST(Relaunch, WithoutAWindowStoresTheRootAndArmsTheWatchdog) {
  Runtime r;
  r.window_open = false;
  r.layout.download(12);
  r.rt->watchdog_delay = 100ms;
  r.rt->active = choose_initial_web_build(*r.layout.ota);
  relaunch_web(r.rt);
  // The relaunch makes launch 2, and its watchdog makes launch 3 after 100 ms, all without a
  // window to navigate.
  testing_support::eventually([&] { return r.rt->active->launch() >= 3; });
  r.settle();
  EXPECT_GE(r.rt->active->launch(), 3u);  // the armed watchdog relaunched the silent start
  EXPECT_TRUE(r.navigations.empty());
}

TEST(CheckWebUpdateNow, PicksNewestUsableBuild) {
  Runtime r;
  r.layout.ship(manifest_json(10, 1, false));
  // Build 10 is running, so only a higher number counts as an update.
  r.rt->active = std::make_shared<ActiveWeb>(*bundled_web_build(*r.layout.ota));
  r.layout.download(30, 2);  // needs a newer shell
  EXPECT_FALSE(*check_web_update_now(r.rt));
  r.layout.download(14);
  r.layout.download(20);
  ASSERT_TRUE(
      write_boot_state(r.layout.ota->statePath, BootState{0, 0, std::nullopt, {20}, 0}).ok());
  auto found = check_web_update_now(r.rt);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(*found);
  // 30 needs a newer shell and 20 is on the failed list, which leaves 14, newer than the running
  // 10.
  EXPECT_EQ((*found)->buildNumber, 14u);  // 20 failed to start

  r.rt->active = std::make_shared<ActiveWeb>(WebBuild{"x", "/x", "index.html", 14, 1, true});
  // The same build 14 is now running, so there is nothing newer to offer.
  EXPECT_FALSE(*check_web_update_now(r.rt));
  r.rt->active = std::make_shared<ActiveWeb>(UpdateRequired{99, std::nullopt});
  // With no build running there is no number to beat, so 14 is offered again.
  EXPECT_EQ((*check_web_update_now(r.rt))->buildNumber, 14u);

  r.layout.ota->lock.poison_for_test();
  r.layout.ota->updateSource = WebUpdateSource{"https://u.test/x.json", {VerifyingKey{}}};
  EXPECT_EQ(check_web_update_now(r.rt).error(), "poisoned lock: another task failed inside");
}

TEST(PageHooks, UpdateReadyScriptAndInfo) {
  Runtime r;
  push_update_ready_to_page(r.rt, "2.0 \"beta\"");
  ASSERT_EQ(r.scripts.size(), 1u);
  // The version is written as a JSON string, so its quotes cannot end the script's literal early.
  // The test before the call makes the script do nothing on a page without that function.
  EXPECT_EQ(
      r.scripts[0],
      R"(window.__queltDesktopUpdateReady && window.__queltDesktopUpdateReady("2.0 \"beta\"");)");
  r.window_open = false;
  push_update_ready_to_page(r.rt, "3");
  // The count stays at 1: a closed window gets no script.
  EXPECT_EQ(r.scripts.size(), 1u);

  // A root without a build has no version to show, so the page gets null.
  EXPECT_EQ(web_updates_info_web(ActiveWeb(UpdateRequired{})).dump(), "null");
  EXPECT_EQ(
      web_updates_info_web(ActiveWeb(WebBuild{"1.2", "/d", "index.html", 12, 1, true})).dump(),
      R"({"version":"1.2","buildNumber":12,"source":"downloaded"})");
  EXPECT_EQ(
      web_updates_info_web(ActiveWeb(WebBuild{"bundled", "/d", "index.html", 0, 1, false})).dump(),
      R"({"version":"bundled","buildNumber":0,"source":"bundled"})");
}

}  // namespace
}  // namespace quelt::web_bundle

namespace quelt::web_bundle {
namespace {

// The variable is set in both kinds of build, but only one with QUELT_TEST_BUILD follows it.
TEST(WatchdogDelay, SixtySecondsUnlessATestBuildSetsIt) {
  ::setenv("QUELT_WEB_WATCHDOG_MS", "1234", 1);
#ifdef QUELT_TEST_BUILD
  EXPECT_EQ(default_watchdog_delay(), std::chrono::milliseconds(1234));
#else
  EXPECT_EQ(default_watchdog_delay(), std::chrono::milliseconds(60000));
#endif
  // Empty, zero, negative and partly numeric values all fall back to the default instead of giving
  // a watchdog that fires at once.
  for (const char *bad : {"", "0", "-5", "12ms"}) {
    ::setenv("QUELT_WEB_WATCHDOG_MS", bad, 1);
    EXPECT_EQ(default_watchdog_delay(), std::chrono::milliseconds(60000)) << bad;
  }
  ::unsetenv("QUELT_WEB_WATCHDOG_MS");
  EXPECT_EQ(default_watchdog_delay(), std::chrono::milliseconds(60000));
}

}  // namespace
}  // namespace quelt::web_bundle
