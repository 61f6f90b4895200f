// A wake-up for coroutines on one runner: every waiter resumes on notify and re-checks its
// condition. Used only on the runner's thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

namespace quelt::transport::detail {

class Signal {
 public:
  explicit Signal(const asio::any_io_executor &ex)
      : timer_(ex, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// Notifies `signal` once `deadline` passes, unless destroyed first. Waiters that loop on the
// signal check `expired()`.
class Deadline {
 public:
  Deadline(const asio::any_io_executor &ex, std::chrono::steady_clock::time_point at,
           std::shared_ptr<Signal> signal)
      : timer_(ex, at), expired_(std::make_shared<bool>(false)) {
    timer_.async_wait([flag = expired_, w = std::weak_ptr<Signal>(signal)](asio::error_code ec) {
      if (ec) return;
      *flag = true;
      if (auto s = w.lock()) s->notify();
    });
  }
  bool expired() const { return *expired_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> expired_;
};

}  // namespace quelt::transport::detail
