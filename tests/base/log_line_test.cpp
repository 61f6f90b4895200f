/*
 * Checks the text of one log record, given its time, level, target and message, down to the blanks
 * and the closing newline.
 */
#include "base/log_line.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quelt::log {
namespace {

using std::chrono::sys_days;

// Builds the time from UTC calendar fields, so the expected texts don't depend on the machine's
// time zone.
std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss,
                                         int ms = 0) {
  return sys_days{std::chrono::year{y} / m / d} + std::chrono::hours{hh} +
         std::chrono::minutes{mm} + std::chrono::seconds{ss} + std::chrono::milliseconds{ms};
}

// The level name is padded to five characters and a blank separates it from the target. Without a
// target that blank goes but the padding stays, hence `INFO ]`.
TEST(LogLine, FormatsTimeLevelTargetAndMessage) {
  struct Case {
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {Level::Info, "quelt_desktop_lib", "started",
       "[2025-05-01T09:30:12Z INFO  quelt_desktop_lib] started\n"},
      {Level::Error, "quelt_desktop_lib::locale", "x",
       "[2025-05-01T09:30:12Z ERROR quelt_desktop_lib::locale] x\n"},
      {Level::Warn, "quelt", "w", "[2025-05-01T09:30:12Z WARN  quelt] w\n"},
      {Level::Debug, "t", "", "[2025-05-01T09:30:12Z DEBUG t] \n"},
      {Level::Trace, "t", "m", "[2025-05-01T09:30:12Z TRACE t] m\n"},
      {Level::Info, "", "no target", "[2025-05-01T09:30:12Z INFO ] no target\n"},
  };
  for (const auto &c : cases) {
    // Fractions of a second never show.
    EXPECT_EQ(format_log_line(at(2025, 5, 1, 9, 30, 12, 999), c.level, c.target, c.message),
              c.expected);
  }
}

// The indent keeps a later line of the message from looking like the start of a new record.
TEST(LogLine, IndentsContinuationLinesByFourBlanks) {
  EXPECT_EQ(format_log_line(at(2025, 12, 31, 23, 59, 59), Level::Warn, "quelt", "one\ntwo\nthree"),
            "[2025-12-31T23:59:59Z WARN  quelt] one\n    two\n    three\n");
}

TEST(LogLine, ColourWrapsOnlyTheLevelName) {
  std::string line = format_log_line(at(2025, 5, 1, 9, 30, 12), Level::Error, "t", "m", true);
  EXPECT_EQ(line, "[2025-05-01T09:30:12Z \x1b[31mERROR\x1b[0m t] m\n");
}

}  // namespace
}  // namespace quelt::log
