// A watch value: one current value with a version that grows with every set(). Readers take
// the current value at any time, or wait for a version newer than the one they have seen.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/wait_queue.hpp"

namespace quelt::async {

template <class T>
struct Versioned {
  T value;
  std::uint64_t version = 0;
};

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T()) : current_(LockRank::kAsyncState, std::move(initial), 0) {}
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;

  Versioned<T> get() const { return *current_.lock(); }

  // Replaces the value and wakes every waiter.
  void set(T value) {
    std::vector<detail::WaitQueue::Wake> woken;
    {
      auto current = current_.lock();
      current->value = std::move(value);
      ++current->version;
      woken = queue_->pop_all();
    }
    for (auto &w : woken) w(std::error_code());
  }

  // Waits until the version is greater than `seen` and returns the value then current;
  // nothing when the wait was cancelled.
  asio::awaitable<std::optional<Versioned<T>>> changed(std::uint64_t seen) {
    co_return co_await changed_until(seen, {});
  }

  // As changed(), but gives up (nothing) after `timeout`.
  template <class Rep, class Period>
  asio::awaitable<std::optional<Versioned<T>>> changed_for(
      std::uint64_t seen, std::chrono::duration<Rep, Period> timeout) {
    co_return co_await changed_until(seen, std::chrono::steady_clock::now() + timeout);
  }

  // Waits until `pred(value)` holds and returns that value; nothing when cancelled.
  template <class Pred>
  asio::awaitable<std::optional<T>> wait_for_value(Pred pred) {
    auto now = get();
    while (!pred(now.value)) {
      auto next = co_await changed(now.version);
      if (!next) co_return std::nullopt;
      now = std::move(*next);
    }
    co_return std::move(now.value);
  }

 private:
  asio::awaitable<std::optional<Versioned<T>>> changed_until(std::uint64_t seen,
                                                             detail::WaitQueue::Deadline deadline) {
    for (;;) {
      std::error_code ec = co_await detail::wait_on(
          queue_, current_, [&](const Versioned<T> &now) { return now.version > seen; }, deadline);
      if (ec) co_return std::nullopt;
      auto current = current_.lock();
      if (current->version > seen) co_return *current;
    }
  }

  Guarded<Versioned<T>> current_;
  std::shared_ptr<detail::WaitQueue> queue_ = std::make_shared<detail::WaitQueue>();
};

}  // namespace quelt::async
