// Racing two waits: the first to finish wins and the other is cancelled (its result is
// dropped). Both run on a strand of the calling coroutine's executor.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/async/sleep.hpp"
#include "base/result.hpp"

namespace quelt::async {

namespace detail {
template <class T>
using RaceSlot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The race itself, as a value that can be empty: co_spawn needs a default for its result.
template <class A, class B>
asio::awaitable<std::optional<std::variant<RaceSlot<A>, RaceSlot<B>>>> either(
    asio::awaitable<A> a, asio::awaitable<B> b) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (std::move(a) || std::move(b));
}
}  // namespace detail

// Index 0 holds the value of `a`, index 1 that of `b` (std::monostate for a void wait).
template <class A, class B>
asio::awaitable<std::variant<detail::RaceSlot<A>, detail::RaceSlot<B>>> race(asio::awaitable<A> a,
                                                                             asio::awaitable<B> b) {
  // The winner cancels the loser from the thread it finished on, and a cancellation slot is
  // not safe against another thread: on a pool of several threads the loser, woken by the same
  // change and waiting again, could be arming its slot at that moment and miss the cancel for
  // good. On one strand the two never run at once.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto raced = co_await asio::co_spawn(strand, detail::either(std::move(a), std::move(b)),
                                       asio::use_awaitable);
  co_return std::move(*raced);
}

// Runs `op` with a time limit: its value, or the error "<what> timed out" when `timeout`
// passes first (the operation is then cancelled).
template <class T, class Rep, class Period>
requires(!std::is_void_v<T>) asio::awaitable<Result<T>> with_timeout(
    asio::awaitable<T> op, std::chrono::duration<Rep, Period> timeout,
    std::string what = "operation") {
  auto r = co_await race(std::move(op), sleep_for(timeout));
  if (r.index() == 1) co_return make_error(what + " timed out");
  co_return std::move(std::get<0>(r));
}

// The void form: success, or "<what> timed out".
template <class Rep, class Period>
asio::awaitable<Status> with_timeout(asio::awaitable<void> op,
                                     std::chrono::duration<Rep, Period> timeout,
                                     std::string what = "operation") {
  auto r = co_await race(std::move(op), sleep_for(timeout));
  if (r.index() == 1) co_return make_error(what + " timed out");
  co_return Status();
}

}  // namespace quelt::async
