// One io_context on a thread of its own. Every ngtcp2 and socket object of an endpoint lives
// on its runner; public calls hop onto it with `call` and back to the caller's executor.
// The thread runs until the last reference to the runner is gone, so a hop never waits on a
// stopped loop.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace quelt::transport::detail {

class Runner {
 public:
  static std::shared_ptr<Runner> start();
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  asio::io_context &io() { return state_->io; }
  asio::any_io_executor executor() { return state_->io.get_executor(); }
  bool on_thread() const { return std::this_thread::get_id() == thread_id_; }

  // Runs `fn(args...)`, a coroutine function, on the runner; the caller resumes on its own
  // executor. The arguments are copied into the coroutine (pass handles, not references).
  template <class F, class... Args>
  auto call(F fn, Args... args) -> decltype(fn(std::move(args)...)) {
    using T = typename decltype(fn(std::move(args)...))::value_type;
    if constexpr (std::is_void_v<T>) {
      co_await asio::co_spawn(executor(), fn(std::move(args)...), asio::use_awaitable);
    } else {
      // co_spawn needs a default-constructible result; Result<T> is not.
      auto out =
          co_await asio::co_spawn(executor(), wrap<T>(fn, std::move(args)...), asio::use_awaitable);
      co_return std::move(*out);
    }
  }
  template <class F>
  void post(F &&f) {
    asio::post(state_->io, std::forward<F>(f));
  }

 private:
  template <class T, class F, class... Args>
  static asio::awaitable<std::optional<T>> wrap(F fn, Args... args) {
    co_return std::optional<T>(co_await fn(std::move(args)...));
  }

  struct State {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  };
  Runner() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace quelt::transport::detail
