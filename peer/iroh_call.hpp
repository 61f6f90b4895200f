// The body of the command `iroh_call`: one store frame in (head {"op", ...arguments}, payload
// the op's input bytes), one store frame out (head the op's result, payload the bytes read),
// or an error text. The command wrapper of the application core fetches the `Dispatcher`
// (key `dispatcher`), turns the page's body into bytes and answers with the Base64 text of
// the reply, or rejects with the error text.
//
// The request carries the secret key of a bind: no log line, error or reply contains the
// request, and the one copy of the key made here is wiped.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "peer/dispatcher.hpp"

namespace quelt::peer {

// Runs on the awaiting coroutine's executor. Ops that wait on a peer (accept, read, connect)
// may wait long; they hold no lock meanwhile.
asio::awaitable<Result<Bytes>> iroh_call(std::shared_ptr<Dispatcher> dispatcher, ByteView request);

// For a wrapper that runs on a plain or blocking-pool thread: runs the call on the
// dispatcher's executor and blocks until it ends. Never call it on that executor's threads.
Result<Bytes> iroh_call_blocking(std::shared_ptr<Dispatcher> dispatcher, ByteView request);

}  // namespace quelt::peer
