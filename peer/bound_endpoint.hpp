// The bound state that all peer ops share: the endpoint, the secret key it was bound with and
// its switches, the stream table, the listener table and the LAN state. One per successful
// bind; the dispatcher holds it while it is current, and every op that started on it holds it
// until the op ends.
#pragma once

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/async/poison_lock.hpp"
#include "base/result.hpp"
#include "peer/alpn_listener.hpp"
#include "peer/lan_hints.hpp"
#include "peer/lan_services.hpp"
#include "peer/peer_stream.hpp"
#include "transport/endpoint.hpp"

namespace quelt::peer {

using StreamTable = std::unordered_map<std::string, std::shared_ptr<PeerStream>>;
using LanPeers = async::PoisonLock<std::set<transport::EndpointId>>;

struct RegisteredStream {
  std::string id;                  // "i<n>"
  std::string remote_endpoint_id;  // endpoint id text
};

class BoundEndpoint {
 public:
  BoundEndpoint(transport::SecretKey key, transport::Endpoint ep, asio::any_io_executor ex,
                std::chrono::milliseconds finish_wait);
  BoundEndpoint(const BoundEndpoint &) = delete;
  BoundEndpoint &operator=(const BoundEndpoint &) = delete;

  transport::SecretKey secret_key;  // wiped when the record goes
  transport::Endpoint endpoint;
  bool mdns_active = false;
  bool lan_only = false;

  async::PoisonLock<StreamTable> streams{LockRank::kPeerStreams};
  std::atomic<std::uint64_t> next_stream_number{1};
  std::shared_ptr<ListenerTable> listeners =
      std::make_shared<ListenerTable>(LockRank::kPeerListeners);
  std::atomic<bool> accept_loop_started{false};
  std::shared_ptr<LanPeers> lan_peers = std::make_shared<LanPeers>(LockRank::kLanPeers);
  std::shared_ptr<LanHints> lan_hints = std::make_shared<LanHints>();
  std::shared_ptr<DnsSdBrowser> lan_browser;

  // Where background tasks of this endpoint run.
  asio::any_io_executor executor;
  std::chrono::milliseconds finish_wait;

  // Gives the stream the next id and enters it. "too many open Iroh streams" when 512 are
  // open (the counter does not move); the poisoned-lock text.
  Result<RegisteredStream> register_stream(std::shared_ptr<PeerStream> stream);
  // "Iroh stream is closed" for an id that is not open.
  Result<std::shared_ptr<PeerStream>> get_stream(const std::string &id);
  // Takes the stream out and starts its graceful close; an unknown id is no error.
  Status remove_stream(const std::string &id);
  // Empties the stream table (each stream closes gracefully in the background), then the
  // listener table (each listener stopped).
  Status close_all();
  // The port of the first IPv4 socket; none when there is none.
  std::optional<std::uint16_t> bound_port() const;
  // Open streams; 0 when the table's lock is poisoned.
  std::size_t open_streams();
  // Streams queued for an ALPN that no accept has taken (for tests of the backpressure).
  std::size_t queued_streams(const std::string &alpn);

  void spawn_graceful_close(std::shared_ptr<PeerStream> stream);
};

}  // namespace quelt::peer
