// Racing two waits: the first to finish wins and the other is cancelled (its result is
// dropped). Both run on the calling coroutine's executor.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <string>
#include <type_traits>
#include <variant>

#include "base/async/sleep.hpp"
#include "base/result.hpp"

namespace quelt::async {

namespace detail {
template <class T>
using RaceSlot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}

// Index 0 holds the value of `a`, index 1 that of `b` (std::monostate for a void wait).
template <class A, class B>
asio::awaitable<std::variant<detail::RaceSlot<A>, detail::RaceSlot<B>>> race(asio::awaitable<A> a,
                                                                             asio::awaitable<B> b) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (std::move(a) || std::move(b));
}

// Runs `op` with a time limit: its value, or the error "<what> timed out" when `timeout`
// passes first (the operation is then cancelled).
template <class T, class Rep, class Period>
requires(!std::is_void_v<T>) asio::awaitable<Result<T>> with_timeout(
    asio::awaitable<T> op, std::chrono::duration<Rep, Period> timeout,
    std::string what = "operation") {
  auto r = co_await race(std::move(op), sleep_for(timeout));
  if (r.index() == 1) co_return Error{what + " timed out"};
  co_return std::move(std::get<0>(r));
}

// The void form: success, or "<what> timed out".
template <class Rep, class Period>
asio::awaitable<Status> with_timeout(asio::awaitable<void> op,
                                     std::chrono::duration<Rep, Period> timeout,
                                     std::string what = "operation") {
  auto r = co_await race(std::move(op), sleep_for(timeout));
  if (r.index() == 1) co_return Error{what + " timed out"};
  co_return Status();
}

}  // namespace quelt::async
