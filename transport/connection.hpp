// A QUIC connection to one peer, authenticated by the peer's Ed25519 key; and the two steps
// of an inbound connection (attempt, handshake). Handles: copies share one connection.
// When the last handle of a connection (its streams included) is gone, the connection is
// closed with application code 0 and an empty reason.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "transport/close_reason.hpp"
#include "transport/endpoint_addr.hpp"
#include "transport/event_stream.hpp"
#include "transport/path.hpp"
#include "transport/stream.hpp"

namespace quelt::transport {

namespace detail {
struct ConnHandle;
}  // namespace detail

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
  bool valid() const { return h_ != nullptr; }

  // The peer's endpoint id: the key it proved in the handshake.
  const EndpointId &remote_id() const;
  // The negotiated ALPN.
  const std::string &alpn() const;

  // Opens a bidirectional stream, waiting while the peer's stream limit is reached.
  asio::awaitable<Result<BiStream>> open_bi();
  // The next bidirectional stream the peer opened; an error once the connection has ended.
  asio::awaitable<Result<BiStream>> accept_bi();
  // Closes the connection with an application code and reason (sent to the peer). Returns at
  // once; streams and waits end with the close.
  void close(uint64_t code, std::string_view reason);
  // Waits until the connection has ended and tells why.
  asio::awaitable<CloseReason> closed();

  asio::awaitable<PathSnapshot> paths();
  // Events for each change of the selected path after this call; the stream ends with the
  // connection.
  asio::awaitable<EventStream<PathEvent>> path_events();

 private:
  std::shared_ptr<detail::ConnHandle> h_;
};

// An inbound connection whose handshake is under way.
class Connecting {
 public:
  explicit Connecting(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
  // Completes when the handshake has finished (the dialler's key checked, ALPN chosen).
  asio::awaitable<Result<Connection>> handshake();

 private:
  std::shared_ptr<detail::ConnHandle> h_;
};

// An inbound connection attempt, taken from the endpoint's bounded queue.
class Incoming {
 public:
  explicit Incoming(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
  const UdpEndpoint &remote_address() const;
  // Takes the attempt on. Dropping an attempt instead closes it (application code 0).
  Result<Connecting> accept();

 private:
  std::shared_ptr<detail::ConnHandle> h_;
};

}  // namespace quelt::transport
