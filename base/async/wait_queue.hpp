// A queue of suspended coroutines, woken oldest first. The building block of the runtime's
// primitives (mutex, watch, channel, task join).
//
// A waiter completes exactly once: with success when woken, with asio::error::operation_aborted
// when the awaiting coroutine's wait is cancelled (for instance the losing side of race()), or
// with asio::error::timed_out when its deadline passes first. A waiter that is still queued
// when the execution context of its executor shuts down (a runtime that ends while a wait is
// pending) is dropped then: its handler is destroyed, and with it the suspended coroutine.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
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
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quelt::async::detail {

class WaitQueue;

// One per execution context: the queues that have held a waiter of that context. When the
// context shuts down, their waiters of this context are dropped, so that a coroutine suspended
// on a queue does not outlive its runtime (the queue often belongs to an object that the
// coroutine itself keeps alive: nothing else would ever free either).
class WaiterRegistry : public asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  static inline asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context &context)
      : asio::execution_context::service(context) {}

  void note(const std::shared_ptr<WaitQueue> &queue) {
    std::lock_guard lock(mutex_);
    auto [it, added] = queues_.try_emplace(queue.get(), queue);
    // A queue at the address of one that is gone.
    if (!added && it->second.expired()) it->second = queue;
    if (queues_.size() < 2 * kept_after_sweep_ + 64) return;
    for (auto i = queues_.begin(); i != queues_.end();)
      i = i->second.expired() ? queues_.erase(i) : std::next(i);
    kept_after_sweep_ = queues_.size();
  }

  void shutdown() override;

 private:
  std::mutex mutex_;
  std::unordered_map<const WaitQueue *, std::weak_ptr<WaitQueue>> queues_;
  std::size_t kept_after_sweep_ = 0;
};

// The execution context that `ex` runs its work on, when the executor can tell.
template <class Executor>
asio::execution_context *context_of(const Executor &ex) {
  if constexpr (asio::can_query<const Executor &, asio::execution::context_t>::value)
    return &asio::query(ex, asio::execution::context);
  else
    return nullptr;
}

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
    asio::execution_context *context = context_of(ex);
    if (context) asio::use_service<WaiterRegistry>(*context).note(shared_from_this());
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
        waiters_.push_back(Entry{id, std::move(wake), timer, context});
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
  friend class WaiterRegistry;

  struct Entry {
    std::uint64_t id;
    Wake wake;
    std::shared_ptr<asio::steady_timer> timer;
    asio::execution_context *context;
  };

  // Takes out the waiters whose executors run on `context`, without waking them; the caller
  // destroys them outside every lock.
  std::vector<Entry> take_waiters_of(const asio::execution_context *context) {
    std::vector<Entry> out;
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->context != context) {
        ++it;
        continue;
      }
      out.push_back(std::move(*it));
      it = waiters_.erase(it);
    }
    return out;
  }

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

inline void WaiterRegistry::shutdown() {
  std::vector<std::weak_ptr<WaitQueue>> queues;
  {
    std::lock_guard lock(mutex_);
    for (auto &[address, queue] : queues_) queues.push_back(queue);
    queues_.clear();
  }
  for (auto &weak : queues) {
    auto queue = weak.lock();
    if (!queue) continue;
    // Destroying a handler ends its coroutine, which may free other queues of the list: the
    // weak pointers tell.
    auto dropped = queue->take_waiters_of(&context());
    dropped.clear();
  }
}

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
