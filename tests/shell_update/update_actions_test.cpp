// Installing the ready update, the downloads page, the combined check's replies and the tray
// item's check with its dialogs (scripted).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/log_setup.hpp"
#include "shell_update/update_check.hpp"
#include "shell_update/update_install.hpp"
#include "shell_update/update_menu.hpp"
#include "shell_update/update_report.hpp"
#include "tests/shell_update/update_fakes.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::shell_update {
namespace {

using testing::FakeHost;
using testing::FakeMenuItem;
using testing_support::eventually;

// Drives the install, report and tray operations against a FakeHost and reads back dialogs, log
// lines, page scripts and updater calls. An update moves from a check into the state's ready slot,
// is taken out for the installation and goes back if that fails. Tests either let a check fill the
// slot or put an update there with this helper, whose artifact is the version's own characters.
// The log capture has to exist before the call under test. Where work runs on another thread, the
// tests wait for its visible effect before they read the results.
void store_ready(FakeHost &f, const std::string &version) {
  *f.state->ready.lock() =
      ReadyUpdate{Release{.version = version}, Bytes(version.begin(), version.end())};
}

TEST(InstallShellUpdate, NothingReadyIsRejectedLoggedAndShown) {
  FakeHost f;
  // Index 1 is German, which affects the dialog but not the returned error or the error log line.
  f.language = 1;
  log::LogCapture capture(log::parse_log_filter("info"));
  // This entry point also logs and shows a failure. The tests below call
  // install_ready_shell_update to look at the returned status and the ready slot alone.
  Status installed = install_shell_update(f.host);
  EXPECT_EQ(installed.error(), "no shell update is ready");
  EXPECT_NE(
      capture.text().find(
          "ERROR quelt_desktop_lib::shell_update] shell update failed: no shell update is ready"),
      std::string::npos);
  EXPECT_NE(capture.text().find("update dialog: Das Update konnte nicht installiert werden: no "
                                "shell update is ready"),
            std::string::npos);
  EXPECT_EQ(f.dialogs.take(),
            std::vector<std::string>{
                "error|Quelt-Updates|Das Update konnte nicht installiert werden: no shell update "
                "is ready"});
}

TEST(InstallShellUpdate, AFailedInstallationPutsTheUpdateBackUnlessANewerOneArrived) {
  FakeHost f;
  store_ready(f, "0.2.0");
  // The fake records the call before it returns this error, so failed attempts are counted too.
  f.updater->install_error = "the update holds no program quelt-mcp";
  EXPECT_EQ(install_ready_shell_update(f.host).error(), "the update holds no program quelt-mcp");
  ASSERT_TRUE(*f.state->ready.lock());
  EXPECT_EQ((*f.state->ready.lock())->release.version, "0.2.0");
  // The second attempt hands the same bytes over again.
  EXPECT_FALSE(install_ready_shell_update(f.host).ok());
  // Each entry is version:artifact. An update put back without its bytes would make the second
  // entry "0.2.0:".
  EXPECT_EQ(f.updater->installed, (std::vector<std::string>{"0.2.0:0.2.0", "0.2.0:0.2.0"}));

  // A check stores a newer download while the installation runs: the newer one stays.
  f.updater->during_install = [&] {
    // This runs inside the updater's install and locks the ready slot itself, so the installing
    // code must have let go of that lock before it calls the updater.
    EXPECT_FALSE(*f.state->ready.lock()) << "taken while installing";
    store_ready(f, "0.3.0");
  };
  EXPECT_FALSE(install_ready_shell_update(f.host).ok());
  // Putting back has to look at the slot first: 0.2.0 failed, but 0.3.0 arrived meanwhile and must
  // not be overwritten by the older one.
  EXPECT_EQ((*f.state->ready.lock())->release.version, "0.3.0");

  f.updater->during_install = nullptr;
  // Without an error the fake succeeds, and the slot stays empty because the update was taken out
  // and nothing puts it back.
  f.updater->install_error.clear();
  EXPECT_TRUE(install_ready_shell_update(f.host).ok());
  EXPECT_FALSE(*f.state->ready.lock());
}

TEST(ShellDownloads, OpenedInTheEffectiveLanguageWithoutWaiting) {
  FakeHost f;
  f.language = 5;
  std::promise<void> gate;
  // A shared future can be copied, and so can the lambda that captures it. A plain future would
  // make that lambda move-only.
  auto opened = gate.get_future().share();
  f.host.open_link = [&, opened](const std::string &link) -> Status {
    // Blocks the opener until the test sets the promise. If open_shell_downloads waited for its
    // opener, the test would hang here.
    opened.wait();
    // The opener runs on another thread than the test.
    std::lock_guard lock(f.mutex);
    f.links.push_back(link);
    return make_error("no app is registered for this link; is the client installed?");
  };
  log::LogCapture capture(log::parse_log_filter("warn"));
  open_shell_downloads(f.host);  // returns before the opener has run
  gate.set_value();
  // The warning can be written only after the opener has returned its error, thus after the link
  // was stored. Once it is seen, the links can be read.
  ASSERT_TRUE(eventually([&] { return capture.text().find("opening") != std::string::npos; }));
  EXPECT_EQ(f.links, std::vector<std::string>{"https://site.test/nb/downloads/"});
  EXPECT_NE(capture.text().find("opening https://site.test/nb/downloads/ failed: no app is "
                                "registered for this link; is the client installed?"),
            std::string::npos);
}

TEST(CombinedCheck, ReplyShapes) {
  web_bundle::WebBuild build;
  build.version = "2026.1.5";
  build.buildNumber = 42;
  {  // Nothing newer on either side.
    FakeHost f;
    auto reply = web_updates_check(f.host);
    ASSERT_TRUE(reply);
    // With nothing newer, the shell member carries the installed version. In the ready and
    // available replies below it is the offered one.
    EXPECT_EQ(reply->dump(),
              R"({"status":"up-to-date","shell":{"status":"up-to-date","version":"0.1.29"}})");
  }
  {  // Both newer: the web build is pushed, the shell update downloaded and its hook called.
    FakeHost f;
    f.updater->offered = "0.2.0";
    f.web = std::optional<web_bundle::WebBuild>(build);
    auto reply = web_updates_check(f.host);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(), R"({"status":"downloaded","version":"2026.1.5","buildNumber":42,)"
                             R"("shell":{"status":"ready","version":"0.2.0"}})");
    EXPECT_EQ(f.web_pushes, std::vector<std::string>{"2026.1.5"});
    // Taking the scripts empties the list, so the check after the second call sees that call's
    // script alone.
    EXPECT_EQ(f.take_scripts(), std::vector<std::string>{page_hook_script(kReadyHook, "0.2.0")});
    // Known now: the next call announces it again without a request.
    ASSERT_TRUE(web_updates_check(f.host));
    // The count stays at 1 because the second call finds the update in the ready slot and does not
    // ask the updater.
    EXPECT_EQ(f.updater->checks, 1);
    EXPECT_EQ(f.take_scripts(), std::vector<std::string>{page_hook_script(kReadyHook, "0.2.0")});
  }
  {  // Portable: available, with its hook.
    FakeHost f;
    f.updater->offered = "0.2.0";
    // The fake still says that it can install, so being portable is enough by itself to report the
    // update without downloading it.
    f.portable = true;
    EXPECT_EQ(shell_update_report(f.host).dump(), R"({"status":"available","version":"0.2.0"})");
    EXPECT_EQ(f.take_scripts(),
              std::vector<std::string>{page_hook_script(kAvailableHook, "0.2.0")});
  }
  {  // A failed shell check is a member, with one warning.
    FakeHost f;
    f.updater->check_error = "Could not fetch a valid release JSON from the remote";
    log::LogCapture capture(log::parse_log_filter("warn"));
    // The failure comes back as JSON and not as an error, so a failed shell check does not reject
    // the reply of the combined check.
    EXPECT_EQ(
        shell_update_report(f.host).dump(),
        R"({"status":"failed","error":"Could not fetch a valid release JSON from the remote"})");
    EXPECT_NE(capture.text().find("shell update check failed: Could not fetch a valid release "
                                  "JSON from the remote"),
              std::string::npos);
  }
  {  // A check already running: busy, no version.
    FakeHost f;
    // Setting the flag by hand stands for a running check without needing a second thread.
    f.state->busy = true;
    EXPECT_EQ(shell_update_report(f.host).dump(), R"({"status":"busy"})");
  }
  {  // A failed web half rejects the call; the shell half has run and its update stays.
    FakeHost f;
    f.updater->offered = "0.2.0";
    f.web = make_error("https://u/m.json: Could not resolve host: u");
    auto reply = web_updates_check(f.host);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "https://u/m.json: Could not resolve host: u");
    // The downloaded update outlives the rejected call, so a later check can offer it without
    // another download.
    EXPECT_TRUE(*f.state->ready.lock());
    EXPECT_EQ(f.take_scripts(), std::vector<std::string>{page_hook_script(kReadyHook, "0.2.0")});
  }
}

TEST(TrayCheck, KnownUpdatesAreOfferedAtOnce) {
  FakeHost f;
  auto item = std::make_shared<FakeMenuItem>();
  keep_update_menu_item(f.host, item);
  store_ready(f, "0.2.0");
  // Two answers for the two calls below, used in order: false is the second button, "Later", and
  // true the first, "Restart Now".
  f.dialogs.answer({false, true});
  log::LogCapture capture(log::parse_log_filter("info"));
  interactive_update_check(f.host);  // "Later": nothing
  interactive_update_check(f.host);  // "Restart Now": installs
  const std::string question =
      "question|Quelt Updates|Quelt 0.2.0 is downloaded and ready (installed: 0.1.29). Restart "
      "now to install it?|Restart Now|Later";
  EXPECT_EQ(f.dialogs.take(), (std::vector<std::string>{question, question}));
  // One entry for two dialogs: declining leaves the update in the slot, which is why the second
  // call can ask the same question.
  EXPECT_EQ(f.updater->installed, std::vector<std::string>{"0.2.0:0.2.0"});
  EXPECT_EQ(f.updater->checks, 0);
  // No time was recorded, so offering a known update does not put off the next gated check.
  EXPECT_FALSE(*f.state->last_check.lock());
  EXPECT_TRUE(item->history.empty()) << "the item keeps its look";
  // One "update dialog" line per dialog, with its whole text.
  std::string log = capture.text();
  // The first search demands the whole text, the following ones just the prefix from one character
  // further on. A third dialog line of whatever text would make the count 3.
  std::size_t lines = 0;
  for (auto at = log.find("update dialog: Quelt 0.2.0 is downloaded and ready (installed: 0.1.29). "
                          "Restart now to install it?\n");
       at != std::string::npos; at = log.find("update dialog:", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);

  // A portable copy's update, in German, opens the German downloads page.
  FakeHost p;
  p.language = 1;
  p.portable = true;
  *p.state->available.lock() = "0.3.0";
  p.dialogs.answer({true});
  interactive_update_check(p.host);
  EXPECT_EQ(p.dialogs.take(),
            std::vector<std::string>{
                "question|Quelt-Updates|Quelt 0.3.0 ist verf\u00fcgbar (diese Version: 0.1.29). "
                "Die portable Version aktualisiert sich nicht selbst: Bitte die neue Version von "
                "der Download-Seite laden.|Zur Download-Seite|Sp\u00e4ter"});
  // The link is opened on another thread, so the test polls for it and takes the lock for each
  // look.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(p.mutex);
    return !p.links.empty();
  }));
  EXPECT_EQ(p.links, std::vector<std::string>{"https://site.test/de/downloads/"});

  // Not portable but managed elsewhere: the text says so.
  FakeHost m;
  *m.state->available.lock() = "0.3.0";
  // The host is not portable by default, and with a version in the available slot that is enough
  // to choose this text.
  interactive_update_check(m.host);
  auto shown = m.dialogs.take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("This installation is managed elsewhere"), std::string::npos);
}

TEST(TrayCheck, ResultsOfACheck) {
  web_bundle::WebBuild build;
  build.version = "2026.1.5";
  // One result of a check: arrange sets up the fakes, answers are the buttons pressed in order,
  // and the remaining fields are what must have been shown, relaunched and pushed. The two web
  // build cases differ in the answer alone: reloading relaunches once and pushes nothing, while
  // "Later" pushes the version to the page and relaunches nothing.
  struct Case {
    const char *name;
    std::function<void(FakeHost &)> arrange;
    std::deque<bool> answers;
    std::vector<std::string> shown;
    int relaunches;
    std::vector<std::string> pushes;
  } cases[] = {
      {"up to date",
       [](FakeHost &) {},
       {},
       {"info|Quelt Updates|Quelt is up to date (version 0.1.29)."},
       0,
       {}},
      {"check failed",
       [](FakeHost &f) {
         f.updater->check_error = "`Download request failed with status: 404 Not Found`";
       },
       {},
       {"error|Quelt Updates|Checking for updates failed: `Download request failed with status: "
        "404 Not Found`"},
       0,
       {}},
      {"web pass failed",
       [](FakeHost &f) { f.web = make_error("offline"); },
       {},
       {"error|Quelt Updates|Checking for updates failed: offline"},
       0,
       {}},
      {"newer web build, reload",
       [&](FakeHost &f) { f.web = std::optional(build); },
       {true},
       {"question|Quelt Updates|A new version of Quelt is ready (2026.1.5). Reload Quelt now to "
        "use it?|Reload|Later"},
       1,
       {}},
      {"newer web build, later",
       [&](FakeHost &f) { f.web = std::optional(build); },
       {false},
       {"question|Quelt Updates|A new version of Quelt is ready (2026.1.5). Reload Quelt now to "
        "use it?|Reload|Later"},
       0,
       {"2026.1.5"}},
      {"install fails",
       [](FakeHost &f) {
         f.updater->offered = "0.2.0";
         // The download still succeeds, so a single check shows two dialogs: the question, then
         // the error after its first button.
         f.updater->install_error = "cannot swap the program folder: Invalid argument";
       },
       {true},
       {"question|Quelt Updates|Quelt 0.2.0 is downloaded and ready (installed: 0.1.29). Restart "
        "now to install it?|Restart Now|Later",
        "error|Quelt Updates|The update could not be installed: cannot swap the program folder: "
        "Invalid argument"},
       0,
       {}},
  };
  for (auto &c : cases) {
    // A new host for each case, since dialogs, counters and the ready slot would otherwise carry
    // over.
    FakeHost f;
    auto item = std::make_shared<FakeMenuItem>();
    keep_update_menu_item(f.host, item);
    c.arrange(f);
    // The answers are queued singly, because a deque cannot be passed as an initializer list.
    for (bool a : c.answers) f.dialogs.answer({a});
    interactive_update_check(f.host);
    EXPECT_EQ(f.dialogs.take(), c.shown) << c.name;
    EXPECT_EQ(f.relaunches, c.relaunches) << c.name;
    EXPECT_EQ(f.web_pushes, c.pushes) << c.name;
    // An entry is written when the label is set and shows the enabled state at that moment. The
    // list therefore fixes the order: checking label, disable, idle label, enable. Enabling before
    // the idle label is restored would drop "(disabled)" from the second entry.
    EXPECT_EQ(item->history, (std::vector<std::string>{"Checking for Updates \u2026",
                                                       "Check for Updates \u2026 (disabled)"}))
        << c.name;
    EXPECT_TRUE(item->enabled()) << c.name;
    EXPECT_EQ(item->label(), "Check for Updates \u2026") << c.name;
  }
}

TEST(TrayCheck, ClickDuringABackgroundCheckAndALanguageChange) {
  FakeHost f;
  auto item = std::make_shared<FakeMenuItem>();
  keep_update_menu_item(f.host, item);
  f.updater->hold_check = true;
  // The held check blocks its caller, so it needs a thread of its own.
  std::thread background([&] { shell_update_check(f.host); });
  // Without this wait the click could come first and run the check itself instead of finding one
  // running.
  f.updater->wait_until_checking();
  interactive_update_check(f.host);
  EXPECT_EQ(f.dialogs.take(),
            std::vector<std::string>{"info|Quelt Updates|A check for updates is already running. "
                                     "Please try again in a moment."});
  // A click that meets a running check must leave the item usable, as no later step of that click
  // would restore it.
  EXPECT_EQ(item->label(), "Check for Updates \u2026");
  EXPECT_TRUE(item->enabled());
  // Must come before the join, which would otherwise wait forever for the held check.
  f.updater->release_check();
  background.join();

  // The language changes while the item's own check runs: the checking look stays, relabelled.
  f.clock += std::chrono::hours(7);
  f.updater->hold_check = true;
  // Still true from the first check. Left so, wait_until_checking would return before the click
  // has reached the updater.
  f.updater->checking = false;
  std::thread click([&] { interactive_update_check(f.host); });
  f.updater->wait_until_checking();
  f.language = 6;
  // Relabels by the item's present state: during its own check it gets the Dutch checking label
  // and stays disabled.
  refresh_update_menu_item(f.host);
  EXPECT_EQ(item->label(), "Zoeken naar updates \u2026");
  EXPECT_FALSE(item->enabled());
  f.updater->release_check();
  click.join();
  // The idle label uses the language at the end of the check, Dutch, and not the English of the
  // moment of the click.
  EXPECT_EQ(item->label(), "Controleren op updates \u2026");
  EXPECT_TRUE(item->enabled());
}

}  // namespace
}  // namespace quelt::shell_update
