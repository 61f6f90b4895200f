// Timers for coroutines.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace quelt::async {

// Suspends the calling coroutine for `duration` (less when the wait is cancelled). Returns true
// when the full time passed.
template <class Rep, class Period>
asio::awaitable<bool> sleep_for(std::chrono::duration<Rep, Period> duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace quelt::async
