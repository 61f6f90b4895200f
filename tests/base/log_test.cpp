/*
 * Checks records end to end: from the logging macros through the installed filter to a capture, a
 * file or standard error. The logger is state shared by the whole process, so a test that logs
 * first sets up its own, through `LogCapture` or `install_from`, and the fixture restores the
 * default afterwards. `install_from` picks filter, colour and destination from the environment it
 * is given, and reports the file and colour it settled on.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "base/log_setup.hpp"
#include "tests/support/fake_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::log {
namespace {

namespace fs = std::filesystem;
using testing_support::env_of;
using testing_support::TempDir;

// The logger may still hold the file open here, so the tests rely on a record having reached the
// file by the time its macro returns.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the default logger (info to standard error) back after a test installed its own.
class LoggerTest : public ::testing::Test {
 protected:
  // Descriptor 2 is standard error. gtest calls this even when an ASSERT ended the test early, so
  // a later test doesn't inherit this one's filter or destination.
  void TearDown() override { install(default_log_filter(), 2, false); }
};

TEST_F(LoggerTest, WarnFilterSkipsInfoRecordsWithoutComputingTheirArguments) {
  LogCapture capture(parse_log_filter("warn"));
  int computed = 0;
  auto expensive = [&] {
    ++computed;
    return std::string("value");
  };
  // A macro can leave `expensive()` uncalled; a plain function would have its arguments computed
  // before it could check the level.
  QLOG_INFO("quelt_desktop_lib", "info {}", expensive());
  EXPECT_EQ(computed, 0);
  EXPECT_FALSE(max_level_admits(Level::Info));
  EXPECT_TRUE(max_level_admits(Level::Warn));
  QLOG_WARN("quelt_desktop_lib", "warn {}", expensive());
  EXPECT_EQ(computed, 1);
  std::string text = capture.text();
  EXPECT_EQ(text.find("info"), std::string::npos);
  // `regex_match` must cover the whole text, so a second record would fail the test as well.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ WARN  )"
                                                R"(quelt_desktop_lib\] warn value\n)")))
      << text;
}

TEST_F(LoggerTest, TargetDirectivesApplyToRecords) {
  LogCapture capture(parse_log_filter("warn,quelt_desktop_lib::agent=debug"));
  QLOG_DEBUG("quelt_desktop_lib::agent::server", "shown");
  QLOG_DEBUG("quelt_desktop_lib::web_root", "hidden");
  QLOG_INFO("quelt_iroh", "hidden");
  QLOG_ERROR("quelt_iroh", "also shown");
  std::string text = capture.text();
  EXPECT_NE(text.find("DEBUG quelt_desktop_lib::agent::server] shown\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR quelt_iroh] also shown\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  // The process-wide maximum follows the most verbose directive.
  EXPECT_TRUE(max_level_admits(Level::Debug));
  EXPECT_FALSE(max_level_admits(Level::Trace));
}

TEST_F(LoggerTest, RecordsOfManyThreadsStayWholeLines) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // The line break makes a record two lines, so a mix-up between threads could also show in
      // the middle of a record.
      for (int i = 0; i < 200; ++i) QLOG_INFO("t", "thread {} record {}\nsecond line", t, i);
    });
  }
  // The threads must be done before the text is read, or records could be missing from the count.
  for (auto &th : threads) th.join();
  std::string text = capture.text();
  std::regex record(R"(\[[^\]]+ INFO  t\] thread \d record \d+\n    second line\n)");
  auto begin = std::sregex_iterator(text.begin(), text.end(), record);
  size_t matched = 0;
  // The iterator skips text that doesn't match, so the count alone would miss stray bytes. Summing
  // the match lengths and comparing with the text size shows that nothing lies between the
  // records.
  for (auto it = begin; it != std::sregex_iterator(); ++it) matched += it->length();
  EXPECT_EQ(matched, text.size());
  EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 8 * 200);
}

TEST_F(LoggerTest, InstallWritesToTheLogFileWithoutColourByDefault) {
  TempDir dir;
  Installed installed =
      install_from(env_of({{"LOCALAPPDATA", dir.path().string()}, {"QUELT_LOG", "info"}}));
  fs::path file = dir.path() / "com.wextaldb.quelt.desktop" / "logs" / "quelt-desktop.log";
  ASSERT_EQ(installed.file, file);
  EXPECT_FALSE(installed.colour);
  QLOG_INFO("quelt_desktop_lib", "to the file");
  QLOG_DEBUG("quelt_desktop_lib", "not admitted");
  std::string text = read_file(file);
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\[[^\]]+ INFO  quelt_desktop_lib\] to the file\n)")))
      << text;
}

TEST_F(LoggerTest, StyleAlwaysColoursEvenTheFile) {
  TempDir dir;
  Installed installed =
      install_from(env_of({{"LOCALAPPDATA", dir.path().string()}, {"QUELT_LOG_STYLE", "always"}}));
  ASSERT_TRUE(installed.file.has_value());
  EXPECT_TRUE(installed.colour);
  QLOG_WARN("t", "coloured");
  // The blank that pads `WARN` to five characters sits inside the colour codes.
  EXPECT_NE(read_file(*installed.file).find("\x1b[33mWARN \x1b[0m t] coloured"), std::string::npos);
}

TEST_F(LoggerTest, WithoutAFolderRecordsGoToStandardError) {
  for (auto env : {env_of({}), env_of({{"QUELT_LOG_STYLE", "never"}})}) {
    Installed installed = install_from(env);
    EXPECT_FALSE(installed.file.has_value());
    ::testing::internal::CaptureStderr();
    // Capturing began after `install_from`, so the match covers this record and nothing printed
    // during setup.
    QLOG_INFO("quelt_desktop_lib", "to standard error");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(\[[^\]]+ INFO  quelt_desktop_lib\] to standard error\n)")))
        << err;
  }
}

TEST_F(LoggerTest, AFolderThatCannotBeMadeFallsBackToStandardError) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, leaving a plain file where a folder
  // is needed.
  std::ofstream(dir.path() / "file") << "x";
  Installed installed = install_from(env_of({{"LOCALAPPDATA", (dir.path() / "file").string()}}));
  EXPECT_FALSE(installed.file.has_value());
  ::testing::internal::CaptureStderr();
  QLOG_ERROR("t", "fallback");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ERROR t] fallback\n"),
            std::string::npos);
}

// The match is case-sensitive: `Always` is not recognised and, like an unset variable, gives Auto.
TEST(LogColourChoice, ReadsTheStyleVariable) {
  EXPECT_EQ(parse_colour_choice("always"), ColourChoice::Always);
  EXPECT_EQ(parse_colour_choice("never"), ColourChoice::Never);
  EXPECT_EQ(parse_colour_choice("auto"), ColourChoice::Auto);
  EXPECT_EQ(parse_colour_choice("Always"), ColourChoice::Auto);
  EXPECT_EQ(parse_colour_choice(std::nullopt), ColourChoice::Auto);
}

}  // namespace
}  // namespace quelt::log
