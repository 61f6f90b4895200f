// A queue of suspended coroutines, woken oldest first. The building block of the runtime's
// primitives (mutex, watch, channel, task join).
//
// A waiter completes exactly once: with success when woken, with asio::error::operation_aborted
// when the awaiting coroutine's wait is cancelled (for instance the losing side of race()), or
// with asio::error::timed_out when its deadline passes first.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace quelt::async::detail {

class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  using Wake = std::function<void(std::error_code)>;
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Adds the completion handler of a suspended operation. Cancellation through the handler's
  // cancellation slot and the optional deadline remove it again.
  template <class Handler>
  void add(Handler handler, Deadline deadline) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    Wake wake = [shared, ex](std::error_code ec) {
      asio::post(ex, [shared, ec]() mutable { (*shared)(ec); });
    };
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
      reserved_.insert(id);
    }
    std::weak_ptr<WaitQueue> weak = weak_from_this();
    if (slot.is_connected()) {
      slot.assign([weak, id](asio::cancellation_type) {
        if (auto q = weak.lock()) q->remove(id, asio::error::operation_aborted);
      });
    }
    std::shared_ptr<asio::steady_timer> timer;
    if (deadline) {
      timer = std::make_shared<asio::steady_timer>(ex, *deadline);
      timer->async_wait([weak, id](std::error_code ec) {
        if (ec) return;
        if (auto q = weak.lock()) q->remove(id, asio::error::timed_out);
      });
    }
    std::optional<std::error_code> early;
    {
      std::lock_guard lock(mutex_);
      reserved_.erase(id);
      auto it = early_.find(id);
      if (it != early_.end()) {
        early_.erase(it);
        early = asio::error::operation_aborted;
      } else {
        waiters_.push_back(Entry{id, std::move(wake), timer});
        return;
      }
    }
    if (timer) timer->cancel();
    wake(*early);
  }

  // Removes the oldest waiter and returns its wake function (call it outside every lock).
  std::optional<Wake> pop() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return std::nullopt;
    Entry e = std::move(waiters_.front());
    waiters_.pop_front();
    if (e.timer) e.timer->cancel();
    return std::move(e.wake);
  }

  std::vector<Wake> pop_all() {
    std::vector<Wake> out;
    std::lock_guard lock(mutex_);
    for (auto &e : waiters_) {
      if (e.timer) e.timer->cancel();
      out.push_back(std::move(e.wake));
    }
    waiters_.clear();
    return out;
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return waiters_.empty();
  }

 private:
  struct Entry {
    std::uint64_t id;
    Wake wake;
    std::shared_ptr<asio::steady_timer> timer;
  };

  void remove(std::uint64_t id, std::error_code ec) {
    Wake wake;
    std::shared_ptr<asio::steady_timer> timer;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          wake = std::move(it->wake);
          timer = std::move(it->timer);
          waiters_.erase(it);
          break;
        }
      }
      if (!wake) {
        // Cancelled while add() was still arming it: add() completes it instead.
        if (reserved_.count(id)) early_.insert(id);
        return;
      }
    }
    if (timer && ec != asio::error::timed_out) timer->cancel();
    wake(ec);
  }

  mutable std::mutex mutex_;
  std::deque<Entry> waiters_;
  std::uint64_t next_id_ = 1;
  std::set<std::uint64_t> reserved_;
  std::set<std::uint64_t> early_;
};

// Suspends the calling coroutine on `queue` unless `ready()` is true. `ready` runs with `m`
// held, and the waiter is queued under the same lock, so a wake that follows a change made
// under `m` is never missed. Returns success when ready or woken, else the error above.
template <class Ready>
asio::awaitable<std::error_code> wait_on(const std::shared_ptr<WaitQueue> &queue, std::mutex &m,
                                         Ready ready, WaitQueue::Deadline deadline = {}) {
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(std::error_code)>(
      [&](auto handler) {
        std::unique_lock lock(m);
        if (ready()) {
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [h = std::move(handler)]() mutable { h(std::error_code()); });
          return;
        }
        queue->add(std::move(handler), deadline);
      },
      token);
  co_return ec;
}

}  // namespace quelt::async::detail
