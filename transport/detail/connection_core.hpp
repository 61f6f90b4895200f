// One QUIC connection on ngtcp2 + GnuTLS. Lives on its endpoint's runner; the ngtcp2
// callbacks are thin and forward into this class, whose members are defined in the files
// connection_core.cpp (set-up, packets, paths), connection_callbacks.cpp, connection_close.cpp,
// connection_send.cpp and connection_streams.cpp.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "transport/close_reason.hpp"
#include "transport/detail/signal.hpp"
#include "transport/detail/stream_state.hpp"
#include "transport/endpoint_addr.hpp"
#include "transport/event_stream.hpp"
#include "transport/path.hpp"

namespace quelt::transport::detail {

class EndpointCore;

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  enum class State { Handshake, Open, Closing, Draining, Dead };
  using StreamPtr = std::shared_ptr<StreamState>;

  // `signal` is woken by every change of the connection; dial attempts to several addresses
  // of one peer share one (a fresh one by default).
  ConnectionCore(std::shared_ptr<EndpointCore> ep, bool server, size_t socket_index,
                 std::shared_ptr<Signal> signal = nullptr);
  ~ConnectionCore();

  // Set-up. `expected` is the key the dialler requires of the peer.
  Status init_client(const UdpEndpoint &remote, const EndpointId &expected, const std::string &alpn,
                     std::chrono::milliseconds handshake_timeout);
  // `original_dcid`: the connection id of the dialler's first Initial when it came back with
  // a Retry token (nullptr when no Retry was made).
  Status init_server(const UdpEndpoint &remote, const ngtcp2_pkt_hd &hd,
                     const ngtcp2_cid *original_dcid);

  // `received_at`: when the packet was read (now_ns()).
  void on_packet(const UdpEndpoint &from, const uint8_t *data, size_t len, uint64_t received_at);
  // After the packets of one receive batch: reports a path change, sends what they called for.
  void end_of_batch();
  void flush();
  void close_app(uint64_t code, std::string_view reason, CloseReason::Kind kind);
  // Drops the connection at once (endpoint gone).
  void abandon();
  // Closes with CONNECTION_REFUSED and `reason` (the endpoint has no room for it).
  void refuse(std::string_view reason);

  bool server() const { return server_; }
  const std::shared_ptr<Signal> &signal() const { return signal_; }
  State state() const { return state_; }
  bool alive() const { return state_ == State::Handshake || state_ == State::Open; }
  size_t socket_index() const { return sock_; }
  const UdpEndpoint &remote() const { return remote_; }
  const EndpointId &remote_id() const { return peer_id_; }
  const std::string &alpn() const { return alpn_; }
  std::string failure_text() const;
  std::optional<CloseReason> close_reason() const { return close_reason_; }
  // Open, carries no stream and none waits to be accepted: it may give its slot to a new
  // connection when slots run short.
  bool idle() const {
    return state_ == State::Open && streams_.empty() && incoming_streams_.empty();
  }
  // Whether the application ever took a stream of it; since when it has been without streams.
  bool streams_accepted() const { return streams_accepted_; }
  uint64_t idle_since() const { return idle_since_; }
  // Inbound: the dialler answered a Retry (its address is proven). When a packet of the
  // peer last came.
  bool address_validated() const { return validated_; }
  uint64_t last_received() const { return last_received_; }

  // Awaitables; run on the runner.
  asio::awaitable<Status> wait_handshake();
  asio::awaitable<Result<StreamPtr>> open_bi();
  asio::awaitable<Result<StreamPtr>> accept_bi();
  asio::awaitable<CloseReason> wait_closed();
  PathSnapshot path_snapshot();
  EventStream<PathEvent> subscribe_paths();

  using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;
  // Takes what the send buffer has room for (all of it with `all`); answers how much.
  asio::awaitable<Result<size_t>> write(StreamPtr s, SharedBytes data, bool all);
  Status finish(const StreamPtr &s);
  asio::awaitable<Result<std::optional<uint64_t>>> stopped(StreamPtr s,
                                                           std::chrono::milliseconds limit);
  void reset(const StreamPtr &s, uint64_t code);
  // Bytes into the target (waiting for at least one unless its capacity is 0): how many, or
  // nullopt at the end of the stream.
  asio::awaitable<Result<std::optional<size_t>>> read(StreamPtr s,
                                                      std::shared_ptr<ReadTarget> target);
  void stop(const StreamPtr &s, uint64_t code);

  // Handle bookkeeping: the connection closes with code 0 when the last handle goes.
  void handle_acquired() { ++handles_; }
  void handle_released();
  void send_half_released(const StreamPtr &s);
  void recv_half_released(const StreamPtr &s);

  // Queued as an inbound attempt; refused by the application.
  bool queued = false;

 private:
  // The ngtcp2 and GnuTLS hooks (connection_callbacks.cpp): each casts its user data, calls
  // one member below and maps its answer to the library's error code.
  friend struct Callbacks;
  static ngtcp2_callbacks callbacks(bool server, bool omit_stream_starts);
  static ngtcp2_conn *conn_of(ngtcp2_crypto_conn_ref *ref);
  static int verify_peer(gnutls_session_t s);

  // Set-up and connection ids (connection_core.cpp).
  Status setup_tls(const std::string &client_alpn);
  Status make_conn(const ngtcp2_cid &dcid, const ngtcp2_cid &scid, const ngtcp2_cid *odcid,
                   const ngtcp2_cid *retry_scid, uint32_t version);
  // Whether the peer's key (known to the TLS session `s`) is the one expected; records why not.
  bool accept_peer_key(gnutls_session_t s);
  // False when the handshake may not complete (no key check, no protocol).
  bool on_handshake_completed();
  void register_cid(const ngtcp2_cid &cid);
  // A fresh id and its stateless-reset token for ngtcp2 to hand to the peer.
  void issue_cid(ngtcp2_cid &cid, uint8_t *token, size_t cidlen);
  void retire_cid(const ngtcp2_cid &cid);
  void check_path();

  // Closing (connection_close.cpp).
  void fail(int liberr);
  // The one place a CONNECTION_CLOSE is written: for `last_error`, sent at once and kept for
  // answering later packets; the connection then closes with `reason`.
  void close_with(const ngtcp2_connection_close_error &last_error, CloseReason reason);
  void on_handshake_confirmed();
  void enter_closed(State st, CloseReason reason);
  void finish_removal();
  void run_pending_close();
  void notify_all();
  CloseReason peer_close_reason() const;
  std::string error_text() const;

  // Sending and the timer (connection_send.cpp).
  void schedule_flush();
  void update_timer();
  void on_timer();

  // Streams (connection_streams.cpp).
  StreamPtr add_stream(int64_t id);
  void update_keep_alive();
  void discard_received(const StreamPtr &s);
  // The reader took `n` bytes of the stream.
  void consumed(StreamState &s, size_t n);
  void on_stream_open(int64_t sid);
  // Received bytes of stream `sid` (`s` is null for a stream nobody keeps).
  void on_stream_data(int64_t sid, StreamState *s, const uint8_t *d, size_t n, bool fin);
  void on_stream_acked(StreamState &s, uint64_t off, uint64_t n);
  void on_stream_close(int64_t sid, StreamState *s, bool code_set, uint64_t code);
  void on_stream_reset(StreamState &s, uint64_t code);
  void on_stream_credit(StreamState *s);

  std::shared_ptr<EndpointCore> ep_;
  bool server_;
  size_t sock_;
  State state_ = State::Handshake;
  ngtcp2_conn *conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  UdpEndpoint remote_;
  sockaddr_storage local_sa_{}, remote_sa_{};
  asio::steady_timer timer_;
  uint64_t timer_at_ = UINT64_MAX;
  bool flush_posted_ = false;
  uint64_t flushes_ = 0;  // flush() runs so far; a posted flush that one of them served is skipped
  bool expiry_posted_ = false;
  std::shared_ptr<Signal> signal_;
  std::optional<EndpointId> expected_;
  EndpointId peer_id_;
  bool peer_checked_ = false;
  bool handshake_done_ = false;
  bool handshake_confirmed_ = false;
  std::optional<CloseReason> pending_close_;
  std::string alpn_;
  std::string fail_text_;
  std::vector<uint8_t> close_packet_;
  uint64_t packets_while_closing_ = 0;
  uint64_t packets_since_key_update_ = 0;  // for EndpointOptions::key_update_packets
  std::optional<CloseReason> close_reason_;
  std::map<int64_t, StreamPtr> streams_;
  std::deque<StreamPtr> incoming_streams_;
  std::vector<std::string> cids_;
  EventSource<PathEvent> path_events_;
  uint64_t path_id_ = 0;
  UdpEndpoint path_remote_;
  bool keep_alive_on_ = false;
  int handles_ = 0;
  bool streams_accepted_ = false;
  bool validated_ = false;
  // This connection's receive window, reserved from the endpoint's unread-data bound.
  uint64_t window_ = 0;
  uint64_t last_received_ = 0;
  uint64_t idle_since_ = 0;
  // Handshake completed, but the endpoint has no room for another connection of this peer.
  bool refuse_after_read_ = false;
  std::chrono::milliseconds handshake_timeout_{0};
};

}  // namespace quelt::transport::detail
