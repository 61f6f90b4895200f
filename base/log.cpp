// Minimal logger: every record at info and above to standard error. The full logger (filter
// directives, colour, log file with rotation) replaces this file.
#include "base/log.hpp"

#include <cstdio>
#include <mutex>

namespace quelt::log {

bool max_level_admits(Level level) { return level <= Level::Info; }
bool enabled(Level level, std::string_view) { return max_level_admits(level); }

void write(Level level, std::string_view target, std::string_view message) {
  static std::mutex m;
  static const char *names[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  std::lock_guard lock(m);
  std::fprintf(stderr, "[%-5s %.*s] %.*s\n", names[static_cast<int>(level)], int(target.size()),
               target.data(), int(message.size()), message.data());
}

}  // namespace quelt::log
