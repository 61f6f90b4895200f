/*
 * Builds the text of one log record from its time, level, target and message, without writing it
 * anywhere. The level name is padded and optionally coloured, and the message is copied byte by
 * byte so that its line breaks can be indented.
 */
#include "base/log_line.hpp"

#include <fmt/format.h>

#include <ctime>

namespace quelt::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "";
}

namespace {

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[36m";
    case Level::Off:
      break;
  }
  return "";
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, Level level,
                            std::string_view target, std::string_view message, bool colour) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string line;
  // The 40 covers the fixed parts: 31 bytes of stamp, level, brackets, blanks and line feed, plus
  // 9 for the colour codes. Indents may still make the string grow.
  line.reserve(message.size() + target.size() + 40);
  line += '[';
  line += stamp;
  line += ' ';
  // Padded before the colour codes are added, as their bytes would otherwise count towards the
  // width.
  std::string padded = fmt::format("{:<5}", level_name(level));
  if (colour) {
    line += level_colour(level);
    line += padded;
    line += "\x1b[0m";
  } else {
    line += padded;
  }
  if (!target.empty()) {
    line += ' ';
    line += target;
  }
  line += "] ";
  for (char c : message) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

}  // namespace quelt::log
