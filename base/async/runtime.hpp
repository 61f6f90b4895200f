// The async runtime: the event loop (an io_context that the main thread runs), a worker pool
// for coroutine tasks and a separate pool for blocking work (files, databases, processes).
//
// One process-wide runtime is reached with quelt::async::runtime(); it is made on first use and
// lives until the process ends. Tests make a Runtime of their own and pass it where needed.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/async/task.hpp"

namespace quelt::async {

struct RuntimeOptions {
  // Worker threads for tasks; 0 chooses the number of processors (at least 2).
  std::size_t workers = 0;
  // Threads for blocking work.
  std::size_t blocking_threads = 8;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the loop and both pools and joins their threads.
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  using Executor = asio::any_io_executor;

  // The event loop and its executor. Only run_loop() runs it.
  asio::io_context &loop_context() { return loop_; }
  Executor loop() { return loop_.get_executor(); }
  // The worker pool (coroutine tasks) and the blocking pool.
  Executor workers() { return workers_.get_executor(); }
  Executor blocking() { return blocking_.get_executor(); }

  // Queues `fn` on the event loop; callable from any thread. It runs once run_loop() runs.
  void post(std::function<void()> fn);

  // Runs the event loop on the calling thread until stop_loop(); the calling thread becomes
  // the loop thread. Returns at once when the loop was already stopped.
  void run_loop();
  // Ends run_loop() (from any thread). Work still queued is dropped.
  void stop_loop();
  bool loop_stopped() const { return stopped_.load(); }
  // True on the thread inside run_loop().
  bool in_loop_thread() const;

  // Starts a coroutine as a task on the worker pool: either the coroutine itself, or a
  // callable that makes it (a coroutine lambda: it is kept alive with its captures until the
  // task ends).
  template <class T>
  Task<T> spawn(asio::awaitable<T> body) {
    return spawn_on(workers(), std::move(body));
  }
  template <class F>
  requires std::is_invocable_v<F &>
  auto spawn(F make) { return spawn_on(workers(), std::move(make)); }

  // Runs `fn` on the blocking pool; the task's value is what `fn` returns.
  template <class F, class R = std::invoke_result_t<F>>
  Task<R> spawn_blocking(F fn) {
    auto state = std::make_shared<detail::TaskState<R>>();
    asio::post(blocking_, [state, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          state->finish(Status());
        } else {
          state->finish(Result<R>(fn()));
        }
      } catch (const std::exception &e) {
        state->finish(make_error(std::string("task failed: ") + e.what()));
      } catch (...) {
        state->finish(make_error("task failed"));
      }
    });
    return Task<R>(state);
  }

 private:
  asio::io_context loop_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> loop_guard_;
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::thread::id> loop_thread_{};
};

// The process-wide runtime.
Runtime &runtime();

}  // namespace quelt::async
