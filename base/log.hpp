// The process-wide logger. One line per record: "[<UTC time> <LEVEL> <target>] <message>".
// Records are filtered per target; a record that cannot pass never formats its message, so
// callers may pass arguments that are expensive to compute.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quelt::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);
// True when the process-wide maximum level admits this level (for any target).
bool max_level_admits(Level level);
// Writes one record (the caller has checked `enabled`).
void write(Level level, std::string_view target, std::string_view message);

}  // namespace quelt::log

// QLOG(level, target, format, args...): the arguments are evaluated only when the record passes.
#define QLOG(level, target, ...)                                          \
  do {                                                                    \
    if (::quelt::log::enabled((level), (target)))                         \
      ::quelt::log::write((level), (target), ::fmt::format(__VA_ARGS__)); \
  } while (0)
#define QLOG_ERROR(target, ...) QLOG(::quelt::log::Level::Error, target, __VA_ARGS__)
#define QLOG_WARN(target, ...) QLOG(::quelt::log::Level::Warn, target, __VA_ARGS__)
#define QLOG_INFO(target, ...) QLOG(::quelt::log::Level::Info, target, __VA_ARGS__)
#define QLOG_DEBUG(target, ...) QLOG(::quelt::log::Level::Debug, target, __VA_ARGS__)
#define QLOG_TRACE(target, ...) QLOG(::quelt::log::Level::Trace, target, __VA_ARGS__)
