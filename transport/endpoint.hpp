// The QUIC peer endpoint: one identity (an Ed25519 key), UDP sockets for IPv4 and IPv6, and
// the connections made through them. This is the layer's main header.
//
// Thread model
// - Each endpoint runs its own io_context on a thread of its own (its "runner"). Every
//   ngtcp2, GnuTLS and socket object of the endpoint, its connections and streams lives on
//   that thread and is touched only there.
// - The public types (Endpoint, Connection, SendStream, RecvStream, ...) are cheap handles
//   that may be used from any thread. Their awaitables may be awaited from coroutines on any
//   executor: each one hops onto the runner, does its work there and completes back on the
//   awaiting coroutine's executor. Two awaits on the same handle may run at the same time
//   (for example a read and a write of one stream); the runner serialises them.
// - Getters that are not awaitables read values fixed before the handle was handed out
//   (ids, ALPN, bound sockets) or values behind a mutex (ALPN list, lookups).
// - Errors are values (Result/Status); nothing here throws across the API.
// - Waits end by themselves: handshakes by their time-out, reads and accepts when the
//   stream, connection or endpoint ends. Close the endpoint to end every wait.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "transport/address_lookup.hpp"
#include "transport/connection.hpp"
#include "transport/endpoint_addr.hpp"
#include "transport/endpoint_id.hpp"
#include "transport/relay_url.hpp"

namespace quelt::transport {

namespace detail {
class EndpointCore;
class Runner;
}  // namespace detail

struct EndpointOptions {
  // Minimal: default cryptography only, no relays, no address-lookup service.
  // Public: additionally publishes/looks up addresses through the operator's public
  // address-lookup service, which this layer does not reach (see README.md); relays come
  // from `relay`.
  enum class Preset { Minimal, Public };

  SecretKey secret_key;
  Preset preset = Preset::Minimal;
  RelayMode relay = RelayMode::disabled();
  // Published with the endpoint's addressing information (multicast-DNS TXT); at most 245
  // bytes of printable ASCII.
  std::optional<std::string> user_data;
  // Protocols that inbound connections may negotiate.
  std::vector<std::string> alpns;

  // Local addresses of the two sockets, ports chosen by the system. nullopt: no such socket.
  std::optional<asio::ip::address> bind_v4 = asio::ip::address(asio::ip::address_v4::any());
  std::optional<asio::ip::address> bind_v6 = asio::ip::address(asio::ip::address_v6::any());

  std::chrono::milliseconds idle_timeout{30000};
  // Keep-alive interval while the connection has open streams.
  std::chrono::milliseconds keep_alive{5000};
  std::chrono::milliseconds handshake_timeout{10000};
  // Open inbound connections at once. Beyond it an idle one (no streams; first those whose
  // streams were never accepted, then the one idle longest) gives its slot up, else the
  // attempt is refused. One address holds at most an eighth of them, one endpoint id a
  // sixteenth; at most a quarter may be handshakes in progress.
  size_t max_inbound_connections = 1024;
  // Attempts waiting for accept(); attempts beyond it are refused.
  size_t incoming_queue = 64;
  // Received bytes that no reader has taken yet, over all connections. Beyond it, streams
  // that nobody has read from are refused: new streams at once, open ones when more data
  // arrives for them (STOP_SENDING with `refused_stream_code`). It also bounds what peers may
  // send ahead of the readers, data after a gap included: each connection's receive window
  // is reserved from it when the connection starts (half of what is left, between 16 KiB
  // and 24 MiB), so all windows together stay within it plus 16 KiB per connection.
  size_t max_unread_bytes = 64u << 20;
  uint64_t refused_stream_code = 0;
  // Largest payload of one STREAM frame this endpoint sends; 0: as much as fits a packet.
  // Only tests set it, to send the way a hostile peer would (many tiny frames).
  size_t max_stream_frame_payload = 0;
  // Handshake and 1-RTT packets sealed by the vectorised AES-GCM where the CPU has it; off,
  // every packet goes through GnuTLS (tests use it to check that the two interoperate).
  bool fast_packet_protection = true;
  // Tests only: each connection starts a key update every this many packets it sends
  // (0: only when the AEAD's limits ask for one).
  uint64_t key_update_packets = 0;
  // Tests only: the first bytes of every stream this endpoint sends never reach the peer
  // (STREAM frames at offset 0 are sealed as padding), as from a peer that makes the receiver
  // hold data it cannot deliver.
  bool omit_stream_starts = false;
  // How long close() lets connections deliver their close before the sockets go.
  std::chrono::milliseconds close_drain{500};
};

// Checks user data: at most 245 bytes of printable ASCII (it must fit one TXT string).
Status check_user_data(std::string_view text);

class Endpoint {
 public:
  Endpoint() = default;
  // Binds the sockets and starts the runner. Errors: invalid options, no socket could be bound.
  static Result<Endpoint> bind(EndpointOptions options);

  bool valid() const { return owner_ != nullptr; }
  EndpointId id() const;
  // Local socket addresses in use, IPv4 first.
  std::vector<UdpEndpoint> bound_sockets() const;
  // What this endpoint knows of its own addresses: id, relay (never), direct addresses (the
  // addresses of the machine's interfaces with our ports for unspecified binds).
  EndpointAddr addr() const;
  const RelayMode &relay_mode() const;
  const std::optional<std::string> &user_data() const;

  std::vector<std::string> alpns() const;
  // Replaces the ALPN list; applies to connection attempts from now on.
  void set_alpns(std::vector<std::string> alpns);

  // The lookups consulted when dialling an id without addresses. Error once closed.
  Result<std::shared_ptr<AddressLookupSet>> address_lookup() const;

  // Completes when the endpoint has a home relay. Relays are not supported, so this answers
  // false after `limit`.
  asio::awaitable<bool> wait_online(std::chrono::milliseconds limit);

  // Dials `addr` at every address known for it (its direct addresses, then what the address
  // lookups know, both families) and completes the handshake: the peer must prove the key
  // `addr.id` and accept `alpn`. The attempts start 250 ms apart (at once when the earlier
  // ones failed) and run side by side; the first completed handshake wins and the others are
  // closed. Bounded by `timeout`.
  asio::awaitable<Result<Connection>> connect(EndpointAddr addr, std::string alpn,
                                              std::chrono::milliseconds timeout);
  // The next inbound connection attempt; nullopt once the endpoint is closed.
  asio::awaitable<std::optional<Incoming>> accept();

  // Closes every connection (application code 0, "endpoint closed"), lets them deliver the
  // close for at most the drain time, then closes the sockets. Idempotent.
  asio::awaitable<void> close();
  bool closed() const;

  // Bytes held for readers by the receive buffers of all streams: now, and the most so far.
  size_t unread_bytes() const;
  size_t unread_bytes_peak() const;

  // The endpoint's inner state, for services of this layer that share its thread
  // (multicast DNS).
  std::shared_ptr<detail::EndpointCore> core() const;

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

}  // namespace quelt::transport
