// Inbound connections: one accept loop per bound endpoint takes every connection attempt, and
// one task per connection completes the handshake, checks that somebody listens for its ALPN
// and hands each stream the remote opens to that ALPN's listener.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

#include "peer/alpn_listener.hpp"
#include "transport/endpoint.hpp"

namespace quelt::peer {

// Runs until the endpoint is closed.
asio::awaitable<void> accept_loop(transport::Endpoint endpoint,
                                  std::shared_ptr<ListenerTable> listeners,
                                  asio::any_io_executor executor);

asio::awaitable<void> serve_inbound_connection(transport::Incoming incoming,
                                               std::shared_ptr<ListenerTable> listeners,
                                               asio::any_io_executor executor);

}  // namespace quelt::peer
