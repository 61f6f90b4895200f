// The endpoint's inner state on its runner: sockets, the connection-id table, the inbound
// attempt queue and the close sequence.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/guarded.hpp"
#include "transport/address_lookup.hpp"
#include "transport/detail/clock.hpp"
#include "transport/detail/connection_core.hpp"
#include "transport/detail/runner.hpp"
#include "transport/detail/signal.hpp"
#include "transport/detail/tls_identity.hpp"
#include "transport/detail/udp_socket.hpp"
#include "transport/endpoint.hpp"

namespace quelt::transport::detail {

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  static Result<std::shared_ptr<EndpointCore>> create(EndpointOptions options);
  ~EndpointCore();

  Runner &runner() { return *runner_; }
  const std::shared_ptr<Runner> &runner_ptr() const { return runner_; }
  const EndpointOptions &options() const { return options_; }
  const TlsIdentity &tls() const { return *tls_; }
  const EndpointId &id() const { return tls_->id(); }
  const std::vector<UdpEndpoint> &bound() const { return bound_; }
  std::vector<std::string> alpns() const;
  void set_alpns(std::vector<std::string> alpns);
  const std::shared_ptr<AddressLookupSet> &lookups() const { return lookups_; }
  bool closed() const { return closed_.load(); }

  asio::awaitable<Result<std::shared_ptr<ConnectionCore>>> connect(
      EndpointAddr addr, std::string alpn, std::chrono::milliseconds timeout);
  asio::awaitable<std::shared_ptr<ConnectionCore>> accept();
  asio::awaitable<void> close();

  // Services to stop when the endpoint closes (run on the runner, once).
  void on_close(std::function<void()> fn);

  // For connections.
  const UdpEndpoint &local_of(size_t sock) const { return sockets_[sock]->local(); }
  bool send(size_t sock, const UdpEndpoint &to, const uint8_t *data, size_t len, size_t segment);
  void wait_writable(size_t sock, const std::shared_ptr<ConnectionCore> &c);
  bool gso(size_t sock) const { return sockets_[sock]->gso(); }
  bool write_blocked(size_t sock) const { return blocked_[sock].waiting; }
  std::vector<uint8_t> &tx_buffer() { return txbuf_; }
  void map_cid(const std::string &key, const std::shared_ptr<ConnectionCore> &c);
  void unmap_cid(const std::string &key, const ConnectionCore *c);
  void connection_dead(const std::shared_ptr<ConnectionCore> &c);
  // Receive buffers of all streams; beyond the limit, streams nobody reads are refused.
  const std::shared_ptr<ByteMeter> &unread_meter() const { return unread_meter_; }
  bool unread_over_limit() const { return unread_meter_->now.load() >= options_.max_unread_bytes; }
  // Receive windows of connections, reserved from max_unread_bytes: what a new connection
  // gets (half of what is left, within the bounds), and its return when the connection ends.
  uint64_t reserve_window(uint64_t floor, uint64_t ceiling);
  // (Any thread: a connection may end with the last handle of an application thread.)
  void release_window(uint64_t n) { windows_reserved_.fetch_sub(n); }
  // Inbound connection handed to the accept queue; false when the queue is full.
  void inbound_state_changed() { incoming_signal_->notify(); }
  // Whether an inbound connection whose handshake just completed may stay: one peer (one
  // endpoint id) holds at most a share of the slots, and when every slot is taken an idle
  // connection gives its slot up (it is closed).
  bool admits_peer(const ConnectionCore &c);

 private:
  EndpointCore() = default;
  void start();
  asio::awaitable<void> receive_loop(size_t sock);
  void on_datagram(size_t sock, const UdpEndpoint &from, const uint8_t *data, size_t len,
                   uint64_t received_at);
  void refuse_initial(size_t sock, const UdpEndpoint &from, const ngtcp2_pkt_hd &hd);
  void send_retry(size_t sock, const UdpEndpoint &from, const ngtcp2_pkt_hd &hd);
  // Inbound handshakes in progress: at most this many (the other slots stay for completed
  // connections), and from this many on new diallers must answer a Retry first.
  size_t handshake_limit() const;
  size_t retry_threshold() const;
  // Inbound connections one address, and one endpoint id, may hold.
  size_t per_address_limit() const;
  size_t per_peer_limit() const;
  // Closes the idle inbound connection that gives its slot up first (never had a stream
  // accepted, then idle longest); false when none is idle.
  bool evict_idle();
  // Makes room for a dialler that proved its address when handshakes fill their share (or,
  // with `queued_only`, when attempts fill the accept queue): closes the handshake, of those
  // queued with `queued_only`, that holds least claim to its slot (see the definition); false
  // when there is none to close.
  bool evict_stalled_handshake(bool queued_only);

  struct Blocked {
    bool waiting = false;
    std::vector<uint8_t> packet;
    UdpEndpoint to;
    size_t segment = 0;
    std::vector<std::weak_ptr<ConnectionCore>> waiters;
  };

  EndpointOptions options_;
  std::shared_ptr<Runner> runner_;
  std::shared_ptr<TlsIdentity> tls_;
  std::vector<std::unique_ptr<UdpSocket>> sockets_;
  std::vector<Blocked> blocked_;
  std::vector<UdpEndpoint> bound_;
  Guarded<std::vector<std::string>> alpns_{LockRank::kEndpointAlpns};
  std::shared_ptr<AddressLookupSet> lookups_ = std::make_shared<AddressLookupSet>();
  // Looked up per packet with the id as a string_view: no string is made for a lookup.
  struct CidHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, std::shared_ptr<ConnectionCore>, CidHash, std::equal_to<>>
      by_cid_;
  std::set<std::shared_ptr<ConnectionCore>> connections_;
  std::deque<std::shared_ptr<ConnectionCore>> incoming_;
  std::shared_ptr<Signal> incoming_signal_;
  std::shared_ptr<Signal> drained_signal_;
  std::atomic<bool> closed_{false};
  bool close_done_ = false;
  std::vector<std::function<void()>> on_close_;
  std::vector<uint8_t> txbuf_;
  std::vector<std::vector<std::shared_ptr<ConnectionCore>>> touched_;
  std::vector<uint8_t> scratch_;
  std::array<uint8_t, 32> retry_secret_{};
  std::shared_ptr<ByteMeter> unread_meter_ = std::make_shared<ByteMeter>();
  std::atomic<uint64_t> windows_reserved_{0};
};

}  // namespace quelt::transport::detail
