// The text of one log record: "[<UTC time> <LEVEL> <target>] <message>" and a line feed, the
// time as YYYY-MM-DDTHH:MM:SSZ, the level name padded to five characters. A record with an empty
// target has no target part. Every further line of a multi-line message is indented by four
// blanks, so that a reader can tell where a record ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace quelt::log {

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("" for Off).
std::string_view level_name(Level level);

// `colour` wraps the level name in terminal colour codes.
std::string format_log_line(std::chrono::system_clock::time_point time, Level level,
                            std::string_view target, std::string_view message, bool colour = false);

}  // namespace quelt::log
