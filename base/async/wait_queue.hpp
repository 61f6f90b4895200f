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

#include "base/guarded.hpp"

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
    auto known = known_.lock();
    auto [it, added] = known->queues.try_emplace(queue.get(), queue);
    // A queue at the address of one that is gone.
    if (!added && it->second.expired()) it->second = queue;
    if (known->queues.size() < 2 * known->kept_after_sweep + 64) return;
    for (auto i = known->queues.begin(); i != known->queues.end();)
      i = i->second.expired() ? known->queues.erase(i) : std::next(i);
    known->kept_after_sweep = known->queues.size();
  }

  void shutdown() override;

 private:
  struct Known {
    std::unordered_map<const WaitQueue *, std::weak_ptr<WaitQueue>> queues;
    std::size_t kept_after_sweep = 0;
  };
  Guarded<Known> known_{LockRank::kWaiterRegistry};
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
      auto q = state_.lock();
      id = q->next_id++;
      q->reserved.insert(id);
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
      auto q = state_.lock();
      q->reserved.erase(id);
      auto it = q->early.find(id);
      if (it != q->early.end()) {
        q->early.erase(it);
        early = asio::error::operation_aborted;
      } else {
        q->waiters.push_back(Entry{id, std::move(wake), timer, context});
        return;
      }
    }
    if (timer) timer->cancel();
    wake(*early);
  }

  // Removes the oldest waiter and returns its wake function (call it outside every lock).
  std::optional<Wake> pop() {
    auto q = state_.lock();
    if (q->waiters.empty()) return std::nullopt;
    Entry e = std::move(q->waiters.front());
    q->waiters.pop_front();
    if (e.timer) e.timer->cancel();
    return std::move(e.wake);
  }

  std::vector<Wake> pop_all() {
    std::vector<Wake> out;
    auto q = state_.lock();
    for (auto &e : q->waiters) {
      if (e.timer) e.timer->cancel();
      out.push_back(std::move(e.wake));
    }
    q->waiters.clear();
    return out;
  }

  bool empty() const { return state_.lock()->waiters.empty(); }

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
    auto q = state_.lock();
    for (auto it = q->waiters.begin(); it != q->waiters.end();) {
      if (it->context != context) {
        ++it;
        continue;
      }
      out.push_back(std::move(*it));
      it = q->waiters.erase(it);
    }
    return out;
  }

  void remove(std::uint64_t id, std::error_code ec) {
    Wake wake;
    std::shared_ptr<asio::steady_timer> timer;
    {
      auto q = state_.lock();
      for (auto it = q->waiters.begin(); it != q->waiters.end(); ++it) {
        if (it->id == id) {
          wake = std::move(it->wake);
          timer = std::move(it->timer);
          q->waiters.erase(it);
          break;
        }
      }
      if (!wake) {
        // Cancelled while add() was still arming it: add() completes it instead.
        if (q->reserved.count(id)) q->early.insert(id);
        return;
      }
    }
    if (timer && ec != asio::error::timed_out) timer->cancel();
    wake(ec);
  }

  struct State {
    std::deque<Entry> waiters;
    std::uint64_t next_id = 1;
    std::set<std::uint64_t> reserved;
    std::set<std::uint64_t> early;
  };
  Guarded<State> state_{LockRank::kWaitQueue};
};

inline void WaiterRegistry::shutdown() {
  std::vector<std::weak_ptr<WaitQueue>> queues;
  {
    auto known = known_.lock();
    for (auto &[address, queue] : known->queues) queues.push_back(queue);
    known->queues.clear();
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

// Suspends the calling coroutine on `queue` unless `ready(state)` is true. `ready` runs with
// `state` locked, and the waiter is queued under the same lock, so a wake that follows a change
// made under that lock is never missed. Returns success when ready or woken, else the error
// above.
template <class State, class Ready>
asio::awaitable<std::error_code> wait_on(const std::shared_ptr<WaitQueue> &queue,
                                         Guarded<State> &state, Ready ready,
                                         WaitQueue::Deadline deadline = {}) {
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(std::error_code)>(
      [&](auto handler) {
        {
          auto held = state.lock();
          if (!ready(*held)) {
            queue->add(std::move(handler), deadline);
            return;
          }
        }
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [h = std::move(handler)]() mutable { h(std::error_code()); });
      },
      token);
  co_return ec;
}

}  // namespace quelt::async::detail
