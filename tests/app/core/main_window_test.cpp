// Window `main`: its settings and start scripts, the prelude, the navigation and new-window
// rules and the devtools switch, on the in-process backend.
#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/page_scripts/page_scripts.hpp"
#include "base/log_setup.hpp"
#include "tests/app/core/app_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

using testing::AppFixture;

TEST(MainWindowPrelude, LanguageAndPasskeyLines) {
  EXPECT_EQ(main_window_prelude(kLanguageNotChosen, std::nullopt), "");
  EXPECT_EQ(main_window_prelude(1, std::nullopt), "window.__queltDesktopLanguage = \"de\";\n");
  // Language 7 gives "pl". The language line comes before the passkey line, and each ends in a
  // newline so that whatever script is appended starts on a line of its own.
  EXPECT_EQ(main_window_prelude(7, "quelt.app"),
            "window.__queltDesktopLanguage = \"pl\";\n"
            "window.__queltDesktopPasskeyRpId = \"quelt.app\";\n");
  EXPECT_EQ(main_window_prelude(kLanguageNotChosen, "quelt.app"),
            "window.__queltDesktopPasskeyRpId = \"quelt.app\";\n");
}

TEST(MainWindow, IsBuiltWithItsSettingsAndThreeStartScripts) {
  ::unsetenv(kDevtoolsVariable);
  AppFixture f;
  // The folder does not exist, so this resets the process-wide language to "not chosen"; a
  // language left by another test would otherwise add a line to script 1.
  load_ui_language(f.dir.path() / "none");
  ASSERT_TRUE(create_main_window(*f.app).ok());
  auto record = f.backend->window("main");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->options.url, "http://quelt.localhost/index.html");
  EXPECT_EQ(record->options.title, "Quelt");
  EXPECT_EQ(record->options.size.width, 1280);
  EXPECT_EQ(record->options.size.height, 860);
  ASSERT_TRUE(record->options.min_size);
  EXPECT_EQ(record->options.min_size->width, 400);
  EXPECT_EQ(record->options.min_size->height, 500);
  EXPECT_FALSE(record->options.devtools);
  EXPECT_FALSE(record->devtools_open);
  auto scripts = f.backend->init_scripts("main");
  // A fatal check, because the lines below index the three scripts.
  ASSERT_EQ(scripts.size(), 3u);
  // No language chosen and no native passkeys: script 1 is the native-shell script alone.
  EXPECT_EQ(scripts[0].source, page_scripts::native_shell_script());
  EXPECT_EQ(scripts[0].frames, framework::ScriptFrames::TopLevelOnly);
  EXPECT_EQ(scripts[1].source, page_scripts::webrtc_removal_script());
  EXPECT_EQ(scripts[1].frames, framework::ScriptFrames::AllFrames);
  EXPECT_EQ(scripts[2].source, page_scripts::tile_frame_bridge_script());
  EXPECT_EQ(scripts[2].frames, framework::ScriptFrames::AllFrames);
}

TEST(MainWindow, ChosenLanguageLeadsTheFirstScript) {
  AppFixture f;
  auto folder = f.dir.path() / "lang";
  std::filesystem::create_directories(folder);
  // The padding is deliberate: the file's " fr \n" must come out as plain "fr" in the script.
  std::ofstream(folder / "ui-language") << " fr \n";
  load_ui_language(folder);
  ASSERT_TRUE(create_main_window(*f.app).ok());
  auto scripts = f.backend->init_scripts("main");
  ASSERT_FALSE(scripts.empty());
  // Compared as a whole, so the prelude has to stand directly before the native-shell script with
  // nothing between them.
  EXPECT_EQ(scripts[0].source, "window.__queltDesktopLanguage = \"fr\";\n" +
                                   std::string(page_scripts::native_shell_script()));
}

TEST(MainWindow, DevtoolsOpenAtStartWhenSwitchedOn) {
  ::setenv(kDevtoolsVariable, " 1 ", 1);
  AppFixture f;
  ASSERT_TRUE(create_main_window(*f.app).ok());
  auto record = f.backend->window("main");
  ASSERT_TRUE(record);
  // Two separate results of one switch: the window is created with devtools permitted, and they
  // are also opened.
  EXPECT_TRUE(record->options.devtools);
  EXPECT_TRUE(record->devtools_open);
  ::unsetenv(kDevtoolsVariable);
}

TEST(MainWindow, DevtoolsSwitchValues) {
  // Surrounding white space is dropped and the rest must be exactly "1": " 1\t\n" is on, while
  // "01" and "1 1" are off. The null entry stands for an unset variable.
  struct Case {
    const char *value;
    bool on;
  } cases[] = {{nullptr, false}, {"1", true}, {" 1\t\n", true}, {"true", false},
               {"01", false},    {"", false}, {"1 1", false},   {"0", false}};
  for (auto &c : cases)
    EXPECT_EQ(devtools_enabled_value(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(MainWindow, NavigationStaysOnTheShellsOrigin) {
  // Scheme and host must both match while the port is free: port 8080 passes, https on the same
  // host does not. about:blank passes only as that exact text, so a fragment or query makes it
  // refused.
  struct Case {
    const char *url;
    bool allowed;
  } cases[] = {
      {"http://quelt.localhost/index.html", true},
      {"http://quelt.localhost:8080/x?y#z", true},
      {"about:blank", true},
      {"about:blank#x", false},
      {"about:blank?x", false},
      {"https://quelt.localhost/", false},
      {"http://app.queltapp.localhost/", false},
      {"http://queltagent.localhost/", false},
      {"https://example.com/", false},
      {"not a url", false},
  };
  for (auto &c : cases) {
    // A new capture for each case, so a warning from an earlier URL cannot count for a later one.
    log::LogCapture capture(log::parse_log_filter("warn"));
    EXPECT_EQ(main_window_navigation_allowed(c.url), c.allowed) << c.url;
    bool logged = capture.text().find(std::string("WARN  quelt_desktop_lib] blocked main window "
                                                  "navigation to ") +
                                      c.url) != std::string::npos;
    // Checks both directions: a refused URL must be logged and an allowed one must not be.
    EXPECT_EQ(logged, !c.allowed) << c.url << ": " << capture.text();
  }
}

// The link opener of test builds: a script that appends its argument to a file.
struct RecordingOpener {
  testing::ScratchDir dir;
  // Must stay declared after `dir`, since members are initialised in declaration order and this
  // one reads dir.path().
  std::filesystem::path log = dir.path() / "opened.txt";
  RecordingOpener() {
    auto script = dir.path() / "opener.sh";
    // Appends one line per call, so the number of newlines in the file is the number of links
    // opened.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("QUELT_LINK_OPENER", script.c_str(), 1);
  }
  // Points the variable at a command that does nothing and succeeds, because the script goes away
  // with the scratch folder.
  ~RecordingOpener() { ::setenv("QUELT_LINK_OPENER", "true", 1); }
  std::string lines(size_t expected) const {
    std::string text;
    // The opener runs on its own: up to a minute on a busy machine.
    testing_support::eventually(
        [&] {
          std::ifstream file(log);
          text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
          // Counts newlines, not text, so a line still being written is not taken as complete. If
          // time runs out, the caller gets what was there and its comparison fails.
          return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= expected;
        },
        60s);
    return text;
  }
};

TEST(MainWindow, TEST_BUILD_ONLY(NewWindowRequestsOpenSystemLinksOnlyAndNeverAWindow)) {
  RecordingOpener opener;
  AppFixture f;
  ASSERT_TRUE(create_main_window(*f.app).ok());
  f.backend->fire_new_window("main", "http://localhost:3000/");
  f.backend->fire_new_window("main", "http://a.localhost/");
  f.backend->fire_new_window("main", "file:///etc/passwd");
  // The one request that reaches the opener; its space arrives there as %20.
  f.backend->fire_new_window("main", "https://example.com/x y");
  EXPECT_EQ(opener.lines(1), "https://example.com/x%20y\n");
  EXPECT_EQ(f.app->windows().size(), 1u);
  EXPECT_EQ(f.backend->window("main")->url, "http://quelt.localhost/index.html");
}

}  // namespace
}  // namespace quelt::app
