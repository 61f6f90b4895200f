// The process-wide logger: a filter, an output and a colour flag behind one lock. Each record is
// formatted first, then written with one write call while the lock is held, so records of
// different threads never interleave.
#include "base/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <shared_mutex>
#include <utility>

#include "base/guarded.hpp"
#include "base/log_line.hpp"
#include "base/log_setup.hpp"

namespace quelt::log {

namespace {

struct LoggerOutput {
  LogFilter filter = default_log_filter();
  int fd = STDERR_FILENO;
  bool owned = false;
  bool colour = false;
  std::string *capture = nullptr;  // set by LogCapture
};

struct Logger {
  Guarded<LoggerOutput, std::shared_mutex> output{LockRank::kLog};
  std::atomic<int> max_level{static_cast<int>(Level::Info)};
};

Logger &logger() {
  static Logger *instance = new Logger();  // lives to the very end of the process
  return *instance;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log output
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool max_level_admits(Level level) {
  return level != Level::Off &&
         static_cast<int>(level) <= logger().max_level.load(std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) {
  if (!max_level_admits(level)) return false;
  return logger().output.lock_shared()->filter.admits(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto l = logger().output.lock();
  if (l->capture != nullptr) {
    *l->capture += format_log_line(now, level, target, message, false);
    return;
  }
  write_all(l->fd, format_log_line(now, level, target, message, l->colour));
}

void install(LogFilter filter, int fd, bool colour, bool owned) {
  Logger &logger_state = logger();
  auto l = logger_state.output.lock();
  if (l->owned && l->fd != fd) ::close(l->fd);
  logger_state.max_level.store(static_cast<int>(filter.max_level()), std::memory_order_relaxed);
  l->filter = std::move(filter);
  l->fd = fd;
  l->owned = owned;
  l->colour = colour;
}

struct LogCapture::Saved {
  LogFilter filter;
  std::string *previous_capture = nullptr;
  std::string text;
};

LogCapture::LogCapture(LogFilter filter) : saved_(std::make_unique<Saved>()) {
  Logger &logger_state = logger();
  auto l = logger_state.output.lock();
  logger_state.max_level.store(static_cast<int>(filter.max_level()), std::memory_order_relaxed);
  saved_->filter = std::exchange(l->filter, std::move(filter));
  saved_->previous_capture = std::exchange(l->capture, &saved_->text);
}

LogCapture::~LogCapture() {
  Logger &logger_state = logger();
  auto l = logger_state.output.lock();
  logger_state.max_level.store(static_cast<int>(saved_->filter.max_level()),
                               std::memory_order_relaxed);
  l->filter = std::move(saved_->filter);
  l->capture = saved_->previous_capture;
}

std::string LogCapture::text() const {
  auto held = logger().output.lock_shared();
  return saved_->text;
}

}  // namespace quelt::log
