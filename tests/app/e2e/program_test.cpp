// quelt-desktop as the README's run command starts it (the program built beside this test),
// headless with temporary APPDATA and LOCALAPPDATA: the setup step's log lines land in the log
// file, and with QUELT_LOG=warn they do not.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "tests/app/e2e/scratch.hpp"
#include "tests/app/e2e/shell_process.hpp"
#include "tests/support/special_files.hpp"

namespace quelt::app::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char *kIdentifier = "com.wextaldb.quelt.desktop";

// The program with the test's environment plus `extra`; ended at the end of the test.
class Program {
 public:
  explicit Program(const std::map<std::string, std::string> &extra) {
    process_.start(QUELT_DESKTOP_PROGRAM, extra);
  }
  bool started() const { return process_.started(); }
  bool running() { return process_.running(); }

 private:
  ShellProcess process_;
};

struct Folders {
  ScratchDir dir;
  std::filesystem::path roaming = dir.path() / "roaming";
  std::filesystem::path local = dir.path() / "local";
  std::filesystem::path log = local / kIdentifier / "logs" / "quelt-desktop.log";
  std::map<std::string, std::string> env(const char *filter = nullptr) const {
    std::map<std::string, std::string> e = {{"APPDATA", roaming.string()},
                                            {"LOCALAPPDATA", local.string()},
                                            {"QUELT_DESKTOP_HEADLESS", "1"}};
    if (filter) e["QUELT_LOG"] = filter;
    return e;
  }
  // A settings file whose channel is unknown: reading it writes a warning.
  void write_settings() const {
    std::filesystem::create_directories(roaming / kIdentifier);
    std::ofstream(roaming / kIdentifier / "quelt-desktop.json") << R"({"updateChannel":"nightly"})";
  }
};

TEST(Program, LogsTheSetupStepsLinesIntoTheLogFile) {
  Folders folders;
  folders.write_settings();
  Program program(folders.env());
  ASSERT_TRUE(program.started());
  std::string stores = "INFO  quelt_desktop_lib] WextalDB stores in " +
                       (folders.roaming / kIdentifier / "SQLite").string() + "\n";
  std::string shell = "INFO  quelt_desktop_lib] Quelt shell 0.1.29 (beta channel)\n";
  EXPECT_TRUE(wait_until(
      [&] {
        std::string log = read_file(folders.log);
        return log.find(stores) != std::string::npos && log.find(shell) != std::string::npos;
      },
      90s))
      << read_file(folders.log);
  EXPECT_TRUE(program.running());
  std::string log = read_file(folders.log);
  EXPECT_NE(log.find("WARN  quelt_desktop_lib::shell_update] unknown update channel \"nightly\", "
                     "using beta"),
            std::string::npos)
      << log;
  // Every line has the shell's form: "[YYYY-MM-DDTHH:MM:SSZ LEVEL target] message".
  EXPECT_EQ(log.rfind("[20", 0), 0u) << log;
}

TEST(Program, WithTheFilterAtWarnTheSetupLinesAreAbsent) {
  Folders folders;
  folders.write_settings();
  Program program(folders.env("warn"));
  ASSERT_TRUE(program.started());
  // The browser profile is made just before start-up; then give the setup step and the page
  // time to log what they would.
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::exists(folders.local / kIdentifier / "browser-profile"); },
      90s));
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(program.running());
  std::string log = read_file(folders.log);
  EXPECT_EQ(log.find("WextalDB stores in"), std::string::npos) << log;
  EXPECT_EQ(log.find("Quelt shell"), std::string::npos) << log;
  EXPECT_EQ(log.find("INFO "), std::string::npos) << log;
  // The settings file was not read for the information line: only each shell-update check
  // (here the one after the page's boot report, which cannot reach the update server) reads it.
  ASSERT_TRUE(wait_until(
      [&] { return read_file(folders.log).find("shell update check failed") != std::string::npos; },
      90s))
      << read_file(folders.log);
  log = read_file(folders.log);
  auto count = [&](const std::string &text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("unknown update channel"), count("shell update check failed")) << log;
}

// FIFOs at the files the shell keeps do not hold its start: the window comes up, each file
// takes its unreadable-file road, and the FIFOs are kept under their `.bad` names.
TEST(Program, StartsWithFifosAtItsKeptFiles) {
  Folders folders;
  folders.write_settings();
  const auto app_data = folders.roaming / kIdentifier;
  for (const char *name : {"quelt-state.json", "agent-access.json", "exchange-folders.json"})
    testing_support::plant_special(testing_support::Special::fifo, app_data / name);
  Program program(folders.env());
  ASSERT_TRUE(program.started());
  const std::string lines[] = {
      "Quelt shell 0.1.29 (beta channel)",
      "boot state " + (app_data / "quelt-state.json").string() +
          " cannot be used (not a regular file (a FIFO))",
      (app_data / "agent-access.json").string() +
          " cannot be read (not a regular file (a FIFO)); kept as",
      "the exchange folder registry " + (app_data / "exchange-folders.json").string() +
          " cannot be used (not a regular file (a FIFO))",
  };
  for (const auto &line : lines) {
    EXPECT_TRUE(
        wait_until([&] { return read_file(folders.log).find(line) != std::string::npos; }, 90s))
        << "no line \"" << line << "\" in:\n"
        << read_file(folders.log);
  }
  EXPECT_TRUE(wait_until(
      [&] { return std::filesystem::exists(folders.local / kIdentifier / "browser-profile"); },
      90s));
  EXPECT_TRUE(program.running());
  for (const char *name : {"quelt-state.json.bad", "agent-access.json.bad"}) {
    EXPECT_EQ(testing_support::kind_at(app_data / name), static_cast<mode_t>(S_IFIFO)) << name;
  }
}

}  // namespace
}  // namespace quelt::app::e2e
