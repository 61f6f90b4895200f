// Runs an operation of the byte streams or the HTTP client on the event loop, where they live,
// and hands its result back to the calling coroutine. The operation's own time limits are raced
// on the loop too, so that nothing is cancelled from another thread; a caller whose wait is
// cancelled stops waiting and leaves the operation to end on the loop.
#pragma once

#include "base/async/task.hpp"

namespace quelt::net {

// `T` is a Result or Status: the operation's value, or "task failed: ..." when it threw.
template <class T>
asio::awaitable<T> on_loop(asio::any_io_executor loop, asio::awaitable<T> operation) {
  auto task = async::spawn_on(loop, std::move(operation));
  QUELT_CO_TRY(value, co_await task.join());
  co_return std::move(value);
}

}  // namespace quelt::net
