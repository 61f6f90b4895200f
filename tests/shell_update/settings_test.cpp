// The update channel from the desktop settings, the portable marker, the known update and the
// page hooks' scripts.
#include <gtest/gtest.h>

#include <fstream>

#include "base/log_setup.hpp"
#include "shell_update/page_hooks.hpp"
#include "shell_update/portable.hpp"
#include "shell_update/shell_updates.hpp"
#include "shell_update/update_channel.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::shell_update {
namespace {

using testing_support::TempDir;

// Checks how the shell chooses its update channel, recognises a portable folder, reports a known
// update and builds the scripts that tell the page about it. The channel tests go from settings
// text to the channel and its log output, then through a real file. The marker test changes one
// path step by step, each step relying on the one before. The last two tests cover which update is
// reported when two are known, and the script text and its delivery through a callback.
TEST(UpdateChannel, SettingsReadings) {
  struct Case {
    const char *settings;
    const char *channel;
    const char *warning;  // nullptr: nothing logged
  } cases[] = {
      {R"({"updateChannel":"stable"})", "stable", nullptr},
      {R"({"theme":"dark","updateChannel":"stable","x":[1]})", "stable", nullptr},
      {R"({"updateChannel":"beta"})", "beta", nullptr},
      {"{}", "beta", nullptr},
      {R"({"updateChannel":null})", "beta", nullptr},
      {" \t\r\n", "beta", nullptr},
      {R"({"updateChannel":7})", "beta", nullptr},
      {R"({"updateChannel":"stable","updateChannel":"stable"})", "beta", nullptr},
      {R"({"updateChannel":"stable"} x)", "beta", nullptr},
      {R"({"updateChannel":"stable"}  )", "stable", nullptr},
      {R"(["stable"])", "beta", nullptr},
      {"\xff{}", "beta", nullptr},
      {R"({"updateChannel":"Stable"})", "beta", "unknown update channel \"Stable\", using beta"},
      {R"({"updateChannel":" stable"})", "beta", "unknown update channel \" stable\", using beta"},
      {R"({"updateChannel":"beta "})", "beta", "unknown update channel \"beta \", using beta"},
      {R"({"updateChannel":""})", "beta", "unknown update channel \"\", using beta"},
      {R"({"updateChannel":"a\"b\\c\n"})", "beta",
       R"(unknown update channel "a\"b\\c\n", using beta)"},
  };
  // Only a string that names no channel is worth a warning. A wrong type such as 7, a repeated key
  // or broken JSON gives beta silently. Names are compared exactly, so "Stable" and " stable" are
  // both unknown.
  for (const auto &c : cases) {
    // A new capture for each case, so that the text belongs to this reading alone.
    log::LogCapture capture(log::parse_log_filter("info"));
    EXPECT_EQ(update_channel_from_settings(c.settings), c.channel) << c.settings;
    const std::string logged = capture.text();
    if (c.warning) {
      EXPECT_NE(logged.find(std::string("WARN  quelt_desktop_lib::shell_update] ") + c.warning),
                std::string::npos)
          << logged;
      // Exactly one line, even for the value that contains a line break: it is logged escaped, as
      // \n.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    } else {
      EXPECT_EQ(logged, "") << c.settings;
    }
  }
}

TEST(UpdateChannel, ReadsTheFileAfreshAndMissingIsBeta) {
  TempDir dir("channel");
  EXPECT_EQ(read_update_channel(dir.path()), "beta");
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next read.
  std::ofstream(dir / kDesktopSettingsFileName) << R"({"updateChannel":"stable"})";
  EXPECT_EQ(read_update_channel(dir.path()), "stable");
  std::ofstream(dir / kDesktopSettingsFileName) << R"({"updateChannel":"beta"})";
  EXPECT_EQ(read_update_channel(dir.path()), "beta");
}

TEST(PortableMarker, OnlyARegularFileCounts) {
  TempDir dir("portable");
  EXPECT_FALSE(is_portable_folder(dir.path()));
  std::filesystem::create_directory(dir / kPortableMarker);
  EXPECT_FALSE(is_portable_folder(dir.path())) << "a folder of that name";
  std::filesystem::remove(dir / kPortableMarker);
  std::ofstream(dir / kPortableMarker).close();
  EXPECT_TRUE(is_portable_folder(dir.path())) << "an empty file";
  // The name has to be free again, since create_symlink() fails on an existing one.
  std::filesystem::remove(dir / kPortableMarker);
  std::ofstream(dir / "elsewhere.txt").close();
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / kPortableMarker);
  EXPECT_TRUE(is_portable_folder(dir.path())) << "a link to a file is followed";
  // Removes only the target; the marker's name still exists as a link that leads nowhere.
  std::filesystem::remove(dir / "elsewhere.txt");
  EXPECT_FALSE(is_portable_folder(dir.path())) << "a dangling link";
  EXPECT_FALSE(is_portable_folder(dir / "missing"));
}

TEST(KnownUpdate, ReadyComesBeforeAvailable) {
  ShellUpdates state;
  EXPECT_FALSE(shell_update_state(state));
  *state.available.lock() = "0.3.0";
  auto known = shell_update_state(state);
  ASSERT_TRUE(known);
  EXPECT_EQ(std::get<Available>(*known).version, "0.3.0");
  *state.ready.lock() = ReadyUpdate{Release{.version = "0.2.0"}, Bytes{1, 2}};
  // `available` still holds 0.3.0, yet the downloaded 0.2.0 is reported: being ready counts for
  // more than the higher number.
  known = shell_update_state(state);
  ASSERT_TRUE(known);
  EXPECT_EQ(std::get<Ready>(*known).version, "0.2.0");
}

TEST(PageHooks, GuardedCallWithTheVersionAsJsonString) {
  EXPECT_EQ(page_hook_script(kReadyHook, "0.2.0"),
            "window.__queltDesktopShellUpdateReady && "
            "window.__queltDesktopShellUpdateReady(\"0.2.0\");");
  // The version 1"2\3 must not end the string early, so its quote and its backslash each get a
  // backslash in the script.
  EXPECT_EQ(page_hook_script(kAvailableHook, "1\"2\\3"),
            "window.__queltDesktopShellUpdateAvailable && "
            "window.__queltDesktopShellUpdateAvailable(\"1\\\"2\\\\3\");");
  // No window `main`: nothing happens and nothing fails.
  call_page_hook(MainWindowEval(), kReadyHook, "0.2.0");
  std::string seen;
  call_page_hook(
      [&](const std::string &script) -> Status {
        // Keeps the script and then reports a failure, which call_page_hook() has to take without
        // failing itself.
        seen = script;
        return make_error("window main is not open");
      },
      kAvailableHook, "0.2.0");
  EXPECT_EQ(seen, page_hook_script(kAvailableHook, "0.2.0"));
}

}  // namespace
}  // namespace quelt::shell_update
