// Task<T>: a handle of a coroutine (or blocking function) started on the runtime. A plain
// thread waits for its result with wait(); a coroutine awaits join(). The result is a
// Result<T>: the task's value, or "task failed: <reason>" when it ended with an exception.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/async/wait_queue.hpp"
#include "base/result.hpp"

namespace quelt::async {

namespace detail {

template <class T>
struct TaskOutcome {
  std::optional<Result<T>> result;
  bool taken = false;

  bool ended() const { return result.has_value() || taken; }

  // The result once the task ended; it can be taken once.
  Result<T> take() {
    if (!result) return make_error("task result already taken");
    taken = true;
    Result<T> r = std::move(*result);
    result.reset();
    return r;
  }
};

template <class T>
struct TaskState {
  Guarded<TaskOutcome<T>> outcome{LockRank::kAsyncState};
  std::condition_variable cv;
  std::shared_ptr<WaitQueue> joiners = std::make_shared<WaitQueue>();

  void finish(Result<T> r) {
    {
      auto held = outcome.lock();
      if (held->ended()) return;
      held->result.emplace(std::move(r));
    }
    cv.notify_all();
    for (auto &w : joiners->pop_all()) w(std::error_code());
  }
};

}  // namespace detail

template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool done() const { return state_->outcome.lock()->ended(); }

  // Blocks the calling thread until the task ends and takes its result. For plain threads
  // only: never call it on a thread of the runtime (the task might need that thread).
  Result<T> wait() {
    auto held = state_->outcome.lock();
    held.wait(state_->cv, [](const auto &outcome) { return outcome.ended(); });
    return held->take();
  }

  // As wait(), but gives up after `timeout` (nothing is taken then).
  template <class Rep, class Period>
  std::optional<Result<T>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    auto held = state_->outcome.lock();
    if (!held.wait_for(state_->cv, timeout, [](const auto &outcome) { return outcome.ended(); }))
      return std::nullopt;
    return held->take();
  }

  // Awaits the task's end from a coroutine and takes its result. A cancelled wait answers
  // "task join cancelled" and leaves the result in place.
  asio::awaitable<Result<T>> join() {
    auto state = state_;
    std::error_code ec = co_await detail::wait_on(
        state->joiners, state->outcome, [](const auto &outcome) { return outcome.ended(); });
    if (ec) co_return make_error("task join cancelled");
    co_return state->outcome.lock()->take();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
template <class A>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<asio::awaitable<T, E>> {
  using type = T;
};
}  // namespace detail

// Starts the coroutine that `make()` returns on `executor` as a task. `make` (a lambda and
// its captures) lives as long as the task, so a coroutine lambda may use its captures.
template <class F, class T = typename detail::AwaitableValue<std::invoke_result_t<F &>>::type>
Task<T> spawn_on(asio::any_io_executor executor, F make) {
  auto state = std::make_shared<detail::TaskState<T>>();
  asio::co_spawn(
      executor,
      [state, make = std::move(make)]() mutable -> asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await make();
            state->finish(Status());
          } else {
            state->finish(Result<T>(co_await make()));
          }
        } catch (const std::exception &e) {
          state->finish(make_error(std::string("task failed: ") + e.what()));
        } catch (...) {
          state->finish(make_error("task failed"));
        }
      },
      asio::detached);
  return Task<T>(state);
}

// Starts `body` on `executor` as a task. A coroutine made by calling a lambda must not use the
// lambda's captures (the lambda is gone once the call returns): pass the lambda itself to the
// form above instead.
template <class T>
Task<T> spawn_on(asio::any_io_executor executor, asio::awaitable<T> body) {
  return spawn_on(executor, [body = std::move(body)]() mutable { return std::move(body); });
}

}  // namespace quelt::async
