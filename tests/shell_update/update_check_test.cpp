// The shell update check: outcomes, the busy flag, the six-hour gate, re-announcements and what
// the page is told.
#include "shell_update/update_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/log_setup.hpp"
#include "shell_update/update_channel.hpp"
#include "tests/shell_update/update_fakes.hpp"
#include "tests/support/special_files.hpp"

namespace quelt::shell_update {
namespace {

using testing::FakeHost;

// Runs the shell update check against a fake updater and a clock that the tests move by hand. The
// direct check returns an outcome and fills the ready or available slot. The gated one adds the
// six-hour limit, logs a failure and tells the page about an update by a hook script. Both share
// the busy flag and the time of the last check, so the tests look at these after each path,
// failures included. This helper and the next build the exact script that the page should get.
std::string ready_script(const std::string &v) {
  return page_hook_script(kReadyHook, v);
}
std::string available_script(const std::string &v) {
  return page_hook_script(kAvailableHook, v);
}

TEST(ShellUpdateCheck, OutcomesAndWhatTheyLeave) {
  {  // Nothing newer.
    FakeHost f;
    log::LogCapture capture(log::parse_log_filter("info"));
    auto outcome = check_and_download_shell_update(f.host);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<UpToDate>(*outcome));
    EXPECT_NE(capture.text().find("shell 0.1.29 is current (beta channel)"), std::string::npos);
    // The data folder is empty, so the channel in the address is the default one, beta.
    EXPECT_EQ(f.updater->endpoints,
              std::vector<std::string>{"https://updates.test/desktop/beta/latest.json"});
  }
  {  // Newer and installable: downloaded into "ready".
    FakeHost f;
    f.updater->offered = "0.2.0";
    log::LogCapture capture(log::parse_log_filter("info"));
    auto outcome = check_and_download_shell_update(f.host);
    ASSERT_TRUE(outcome);
    // The outcome carries the version alone; the downloaded bytes are found in the ready slot.
    EXPECT_EQ(std::get<Ready>(*outcome).version, "0.2.0");
    ASSERT_TRUE(*f.state->ready.lock());
    // The fake downloads the version's characters, which gives the 5 bytes named in the log line
    // below.
    EXPECT_EQ((*f.state->ready.lock())->artifact, Bytes({'0', '.', '2', '.', '0'}));
    EXPECT_NE(capture.text().find("shell update 0.2.0 available (beta channel), downloading"),
              std::string::npos);
    EXPECT_NE(capture.text().find("shell update 0.2.0 downloaded and verified (5 bytes)"),
              std::string::npos);
  }
  for (bool portable : {true, false}) {  // Portable, or a folder managed elsewhere: reported only.
    FakeHost f;
    f.updater->offered = "0.2.0";
    f.portable = portable;
    // Not installable in both rounds, so the portable round also shows that "portable" wins over
    // "managed elsewhere" in the log.
    f.updater->installable = false;
    log::LogCapture capture(log::parse_log_filter("info"));
    auto outcome = check_and_download_shell_update(f.host);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<Available>(*outcome).version, "0.2.0");
    // The decision is made before the download, so nothing is fetched that could not be installed.
    EXPECT_EQ(f.updater->downloads, 0);
    EXPECT_EQ((*f.state->available.lock()), "0.2.0");
    EXPECT_FALSE(*f.state->ready.lock());
    EXPECT_NE(
        capture.text().find(std::string("shell update 0.2.0 available (beta channel); ") +
                            (portable ? "portable" : "managed elsewhere") + ", not downloading"),
        std::string::npos);
  }
  // Round 0 fails the check and round 1 the download, with the same demands on what is left
  // behind.
  for (int failing = 0; failing < 2; ++failing) {  // A failed check or download.
    FakeHost f;
    f.updater->offered = "0.2.0";
    (failing ? f.updater->download_error : f.updater->check_error) =
        "signature verification failed";
    auto outcome = check_and_download_shell_update(f.host);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "signature verification failed");
    EXPECT_FALSE(f.state->busy.load());
    // The time is recorded for a failed check too. The gate thus holds after a failure and does
    // not ask again at once.
    EXPECT_EQ((*f.state->last_check.lock()), f.clock);
    EXPECT_FALSE(*f.state->ready.lock());
    EXPECT_FALSE(*f.state->available.lock());
  }
  {  // No app data folder and a base address that is no URL.
    FakeHost f;
    f.host.app_data_dir = []() -> Result<std::filesystem::path> { return make_error("no HOME"); };
    EXPECT_EQ(check_and_download_shell_update(f.host).error(), "no HOME");
    // The error arises before a request is made, and this early way out has to free the flag as
    // well, or later checks would find it busy.
    EXPECT_FALSE(f.state->busy.load());
    FakeHost g;
    g.host.release_base = "not a url";
    EXPECT_TRUE(check_and_download_shell_update(g.host).error().starts_with("update URL: "));
    EXPECT_FALSE(g.state->busy.load());
  }
}

TEST(ShellUpdateCheck, ChannelIsReadForEveryCheckAndASecondDownloadReplacesTheFirst) {
  FakeHost f;
  f.updater->offered = "0.2.0";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the check reads it.
  std::ofstream(f.data / kDesktopSettingsFileName) << R"({"updateChannel":"stable"})";
  ASSERT_TRUE(check_and_download_shell_update(f.host));
  // "nightly" leads to the beta address, so an unknown channel name takes the default and does not
  // keep the earlier "stable".
  std::ofstream(f.data / kDesktopSettingsFileName) << R"({"updateChannel":"nightly"})";
  f.updater->offered = "0.3.0";
  // A direct check asks the updater even though 0.2.0 is already in the ready slot. The gated
  // check would announce that one instead.
  ASSERT_TRUE(check_and_download_shell_update(f.host));
  EXPECT_EQ(f.updater->endpoints,
            (std::vector<std::string>{"https://updates.test/desktop/stable/latest.json",
                                      "https://updates.test/desktop/beta/latest.json"}));
  EXPECT_EQ((*f.state->ready.lock())->release.version, "0.3.0");
  EXPECT_EQ((*f.state->ready.lock())->artifact, Bytes({'0', '.', '3', '.', '0'}));
}

// A FIFO, a socket or a link to a FIFO as the settings file: the check reads it without waiting,
// takes the default channel and frees the busy flag.
TEST(ShellUpdateCheck, ASpecialFileAsTheSettingsNeitherWaitsNorKeepsTheCheckBusy) {
  for (auto kind : testing_support::kAllSpecials) {
    SCOPED_TRACE(testing_support::special_name(kind));
    FakeHost f;
    const auto fifos = testing_support::plant_special(kind, f.data / kDesktopSettingsFileName);
    // Starts as an error, so the test also fails if the check did not get as far as returning an
    // outcome.
    Result<ShellCheckOutcome> outcome = make_error("not run");
    testing_support::expect_no_wait([&] { outcome = check_and_download_shell_update(f.host); },
                                    fifos, "the check");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(std::holds_alternative<UpToDate>(*outcome));
    EXPECT_EQ(f.updater->endpoints,
              std::vector<std::string>{"https://updates.test/desktop/beta/latest.json"});
    EXPECT_FALSE(f.state->busy.load());
  }
}

TEST(ShellUpdateCheck, ACheckDuringAnotherIsBusyAndChangesNothing) {
  FakeHost f;
  f.updater->offered = "0.2.0";
  f.updater->hold_check = true;
  // Kept before the clock moves, to show later that the second check did not record a time of its
  // own.
  const auto first_start = f.clock;
  std::thread first([&] { EXPECT_TRUE(check_and_download_shell_update(f.host)); });
  f.updater->wait_until_checking();
  // Seven hours open the six-hour gate, so the gated check below is stopped by the busy flag and
  // not by the interval.
  f.clock += std::chrono::hours(7);
  {
    log::LogCapture capture(log::parse_log_filter("debug"));
    auto second = check_and_download_shell_update(f.host);
    ASSERT_TRUE(second);
    // Busy is an outcome and not an error, so callers can tell it from a failed check.
    EXPECT_TRUE(std::holds_alternative<Busy>(*second));
    // The gated check meets the running one, says nothing and tells the page nothing.
    shell_update_check(f.host);
    EXPECT_EQ(capture.text(), "");
  }
  EXPECT_EQ((*f.state->last_check.lock()), first_start);
  // The flag belongs to the first check; the second must not clear it when it leaves.
  EXPECT_TRUE(f.state->busy.load());
  f.updater->release_check();
  first.join();
  EXPECT_FALSE(f.state->busy.load());
  EXPECT_EQ(f.updater->checks, 1);
  // The direct check found and downloaded 0.2.0 but told the page nothing: announcing is left to
  // its callers.
  EXPECT_TRUE(f.take_scripts().empty());
}

TEST(ShellUpdateCheck, GateCountsSixHoursFromTheLastCheck) {
  using namespace std::chrono;
  FakeHost f;
  shell_update_check(f.host);  // no check since the start: checks
  EXPECT_EQ(f.updater->checks, 1);
  // Six hours are 21,600,000 ms, so this is 100 ms short of the limit.
  f.clock += milliseconds(21599900);
  shell_update_check(f.host);
  EXPECT_EQ(f.updater->checks, 1) << "21,599.9 s";
  f.clock += milliseconds(100);
  shell_update_check(f.host);
  // The limit itself counts as due: the gate opens at exactly six hours.
  EXPECT_EQ(f.updater->checks, 2) << "21,600.0 s";
  // A direct check (tray or page) also puts off the next gated one.
  f.clock += hours(7);
  ASSERT_TRUE(check_and_download_shell_update(f.host));
  f.clock += hours(1);
  shell_update_check(f.host);
  // The direct check was the third. The gated one came an hour after it and was held back,
  // although the last gated check was eight hours ago.
  EXPECT_EQ(f.updater->checks, 3);
}

TEST(ShellUpdateCheck, GatedFailureIsOneWarningAndNotRepeatedWithinTheInterval) {
  FakeHost f;
  f.updater->check_error = "Could not fetch a valid release JSON from the remote";
  log::LogCapture capture(log::parse_log_filter("warn"));
  shell_update_check(f.host);
  // Hours 1 to 5 all lie inside the interval, so none of these calls may reach the updater.
  for (int hour = 1; hour < 6; ++hour) {
    f.clock += std::chrono::hours(1);
    shell_update_check(f.host);
  }
  // The first such line must also be the last warning, so a repeat fails. Both searches would give
  // npos if nothing was logged, which the next expectation rules out.
  EXPECT_EQ(capture.text().find("WARN  quelt_desktop_lib::shell_update] shell update check failed: "
                                "Could not fetch a valid release JSON from the remote\n"),
            capture.text().rfind("WARN"));
  EXPECT_NE(capture.text().find("shell update check failed"), std::string::npos);
  EXPECT_EQ(f.updater->checks, 1);
  EXPECT_FALSE(f.state->busy.load());
  EXPECT_TRUE(f.take_scripts().empty());
}

TEST(ShellUpdateCheck, KnownUpdateIsAnnouncedAgainWithoutARequest) {
  FakeHost f;
  f.updater->offered = "0.2.0";
  shell_update_check(f.host);
  EXPECT_EQ(f.take_scripts(), std::vector<std::string>{ready_script("0.2.0")});
  const auto last = *f.state->last_check.lock();
  // Thirty hours are far beyond the gate, so it is the known update that prevents a request here.
  f.clock += std::chrono::hours(30);
  shell_update_check(f.host);
  EXPECT_EQ(f.take_scripts(), std::vector<std::string>{ready_script("0.2.0")});
  EXPECT_EQ(f.updater->checks, 1);
  // Announcing again is not a check and leaves the time as it was.
  EXPECT_EQ((*f.state->last_check.lock()), last);

  FakeHost p;
  p.updater->offered = "0.3.0";
  p.portable = true;
  shell_update_check(p.host);
  shell_update_check(p.host);
  // One script per call, in order: the first comes from the check itself and the second from the
  // remembered version.
  EXPECT_EQ(p.take_scripts(),
            (std::vector<std::string>{available_script("0.3.0"), available_script("0.3.0")}));
  EXPECT_EQ(p.updater->checks, 1);
  // With both known, only the ready hook.
  *p.state->ready.lock() = ReadyUpdate{Release{.version = "0.2.5"}, {}};
  shell_update_check(p.host);
  // The available slot still holds 0.3.0, yet the ready 0.2.5 is announced: what can be installed
  // goes first, even with a lower version.
  EXPECT_EQ(p.take_scripts(), std::vector<std::string>{ready_script("0.2.5")});
}

}  // namespace
}  // namespace quelt::shell_update
