// The loopback redirect server of a sign-in: a minimal HTTP/1.1 responder on one listener of the
// session. It answers the browser's callback (a GET whose query has a code= or error= piece)
// with a small page in the user's language, hands the request target to the waiting sign-in and
// ends; any other GET is answered 404, anything else is closed without an answer. Connections
// are served at the same time, up to a number; further ones wait in the listener's queue until a
// slot frees. Each connection has a bounded time for its whole head, and the head a bounded
// size. When the server stops, its open connections are closed without an answer.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/loopback_request.hpp"

namespace quelt::net {

// The result page for a UI language index 0..7 (any other index gives English).
std::string result_page(int language);

// The full response: status line, the fixed headers, the body.
std::string loopback_response(std::string_view status, std::string_view body);

struct LoopbackServerOptions {
  // The time a connection has to send its whole head.
  std::chrono::milliseconds read_limit{10000};
  std::size_t head_limit = 16384;
  std::size_t max_connections = 16;
  // The UI language for the page, 0..7.
  std::function<int()> language = [] { return 0; };
  // Receives the target of the callback; answers whether it was the first.
  std::function<void(std::string)> deliver;
};

// Serves `listener` (on its executor) until a callback was answered or accepting fails (closing
// the listener from the loop ends it, and with it every connection still open).
asio::awaitable<void> loopback_server(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                      LoopbackServerOptions options);

}  // namespace quelt::net
