// A connection's set-up (TLS session, ngtcp2 connection, ids), the packets it receives, its
// path and the waits for its handshake and its end. Closing, sending and streams are in
// connection_close.cpp, connection_send.cpp and connection_streams.cpp; the library hooks
// in connection_callbacks.cpp.
#include "transport/detail/connection_core.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "base/log.hpp"
#include "transport/detail/connection_shared.hpp"
#include "transport/detail/endpoint_core.hpp"
#include "transport/detail/packet_protection.hpp"
#include "transport/detail/tls_identity.hpp"

namespace quelt::transport::detail {

namespace {
// Length of the ids this side picks at set-up. Short-header packets do not carry the id's length,
// so the receiver has to know it beforehand.
constexpr size_t kCidLength = 16;
constexpr int64_t kMaxIncomingBidi = 1024;
// 64 KiB for a stream the peer opens. 1024 such streams could claim 64 MiB, but the first
// connection window of 1 MiB bounds their sum.
constexpr uint64_t kInitialRemoteStreamWindow = 64u << 10;
constexpr uint64_t kInitialLocalStreamWindow = 256u << 10;
constexpr uint64_t kInitialConnectionWindow = 1u << 20;
// Bounds of a connection's receive window (what the peer may send ahead of the reader, data
// after a gap included).
constexpr uint64_t kMinConnectionWindow = 16u << 10;
// 24 MiB, above the 16 MiB cap of a single stream set in make_conn.
constexpr uint64_t kMaxConnectionWindow = 24u << 20;
}  // namespace

// ------------------------------------------------------------------------ set-up

ConnectionCore::ConnectionCore(std::shared_ptr<EndpointCore> ep, bool server, size_t socket_index,
                               std::shared_ptr<Signal> signal)
    : ep_(std::move(ep)),
      server_(server),
      sock_(socket_index),
      timer_(ep_->runner().io()),
      signal_(signal ? std::move(signal) : std::make_shared<Signal>(ep_->runner().executor())) {
  // ref_ holds a raw `this`. The ids are registered later, in init_client and init_server, because
  // shared_from_this() does not work inside a constructor.
  ref_.get_conn = &ConnectionCore::conn_of;
  ref_.user_data = this;
}

// window_ is already 0 if finish_removal ran. conn_ goes before tls_, since it holds the session
// as its native handle.
ConnectionCore::~ConnectionCore() {
  ep_->release_window(window_);
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

// Needs conn_, so it runs after make_conn. On an early return a session already made stays in tls_
// for the destructor.
Status ConnectionCore::setup_tls(const std::string &client_alpn) {
  // QUIC does not use TLS's EndOfEarlyData message, and raw public keys have to be enabled
  // explicitly in GnuTLS.
  unsigned flags =
      (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_ENABLE_RAWPK;
  if (server_) flags |= GNUTLS_NO_AUTO_SEND_TICKET;
  if (gnutls_init(&tls_, flags) != 0) return make_error("TLS session set-up failed");
  int rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                   : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return make_error("TLS session set-up failed");
  if (ep_->options().fast_packet_protection) packet_protection::use_fast_keys(tls_);
  const char *errpos = nullptr;
  if ((rv = gnutls_priority_set_direct(tls_, kTlsPriority, &errpos)) != 0)
    return make_error(std::string("TLS priority: ") + gnutls_strerror(rv));
  // Set before the handshake starts: conn_of and verify_peer both find the connection through this
  // pointer.
  gnutls_session_set_ptr(tls_, &ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ep_->tls().credentials()) != 0)
    return make_error("TLS credentials set-up failed");
  // The datums in `protos` point into these strings, so `names` must live until the protocols are
  // set.
  std::vector<std::string> names = server_ ? ep_->alpns() : std::vector<std::string>{client_alpn};
  std::vector<gnutls_datum_t> protos;
  // ALPN writes a name's length in one byte, so empty names and those over 255 bytes are left out.
  for (auto &n : names)
    if (!n.empty() && n.size() <= 255)
      protos.push_back(
          {reinterpret_cast<unsigned char *>(n.data()), static_cast<unsigned>(n.size())});
  if (protos.empty()) return make_error("no ALPN to offer");
  // MANDATORY: a handshake without a common protocol fails (no_application_protocol).
  rv = gnutls_alpn_set_protocols(
      tls_, protos.data(), static_cast<unsigned>(protos.size()),
      GNUTLS_ALPN_MANDATORY | (server_ ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0));
  if (rv != 0) return make_error(std::string("ALPN: ") + gnutls_strerror(rv));
  // Mutual authentication: the dialler proves its key too.
  if (server_) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  // Set for both roles. Without this hook peer_checked_ would stay false and
  // on_handshake_completed would reject the handshake.
  gnutls_session_set_verify_function(tls_, &ConnectionCore::verify_peer);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  return {};
}

// `dcid` is the peer's id and `scid` ours. A server must pass `odcid`, which is dereferenced
// below; `retry_scid` is set only after a Retry.
Status ConnectionCore::make_conn(const ngtcp2_cid &dcid, const ngtcp2_cid &scid,
                                 const ngtcp2_cid *odcid, const ngtcp2_cid *retry_scid,
                                 uint32_t version) {
  const auto &opt = ep_->options();
  const UdpEndpoint &local = ep_->local_of(sock_);
  std::memcpy(&local_sa_, local.data(), local.size());
  std::memcpy(&remote_sa_, remote_.data(), remote_.size());
  ngtcp2_path path{
      {reinterpret_cast<ngtcp2_sockaddr *>(&local_sa_), static_cast<ngtcp2_socklen>(local.size())},
      {reinterpret_cast<ngtcp2_sockaddr *>(&remote_sa_),
       static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr};
  ngtcp2_callbacks cb = callbacks(server_, opt.omit_stream_starts);

  ngtcp2_settings st;
  ngtcp2_settings_default(&st);
  st.initial_ts = now_ns();
  // A timeout given for this dial wins; 0 falls back to the endpoint's option. ngtcp2 counts in
  // nanoseconds, so 5000 ms becomes 5,000,000,000.
  const auto hs = handshake_timeout_.count() > 0 ? handshake_timeout_ : opt.handshake_timeout;
  st.handshake_timeout = static_cast<uint64_t>(hs.count()) * NGTCP2_MILLISECONDS;
  // The connection's receive window grows with the reader's pace up to the share reserved
  // for it; stream windows grow up to 16 MiB within it.
  window_ = ep_->reserve_window(kMinConnectionWindow, kMaxConnectionWindow);
  // The cap is what the endpoint granted, not the maximum asked for.
  st.max_window = window_;
  st.max_stream_window = 16u << 20;

  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  // Small first windows: a stream the peer opens may hold only this much until someone reads
  // it (never zero: a peer opens a stream by sending on it); reading grants more, and the
  // windows grow with the reader's pace up to the caps above.
  p.initial_max_stream_data_bidi_local = kInitialLocalStreamWindow;
  // Local and remote are seen from this end: "remote" covers the streams the peer opens.
  p.initial_max_stream_data_bidi_remote = kInitialRemoteStreamWindow;
  // Together with a limit of 0 streams below, this rules out unidirectional streams from the peer.
  p.initial_max_stream_data_uni = 0;
  // Never announces more than was reserved: with a window of 16 KiB the peer may send 16384 bytes
  // at first, not 1 MiB.
  p.initial_max_data = std::min(kInitialConnectionWindow, window_);
  p.initial_max_streams_bidi = kMaxIncomingBidi;
  p.initial_max_streams_uni = 0;
  p.max_idle_timeout = static_cast<uint64_t>(opt.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.active_connection_id_limit = 4;

  int rv;
  if (server_) {
    // The client checks these ids against those it saw, which shows it whether the Initial or the
    // Retry was altered on the way.
    p.original_dcid = *odcid;
    if (retry_scid) {
      p.retry_scid = *retry_scid;
      p.retry_scid_present = 1;
    }
    // Only a server may send this token in its transport parameters.
    p.stateless_reset_token_present = 1;
    random_bytes(p.stateless_reset_token, sizeof p.stateless_reset_token);
    rv = ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path, version, &cb, &st, &p, nullptr, this);
  } else {
    rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, version, &cb, &st, &p, nullptr, this);
  }
  if (rv != 0) {
    // Keeps the destructor from deleting a connection that was not made.
    conn_ = nullptr;
    return make_error(std::string("connection set-up failed: ") + ngtcp2_strerror(rv));
  }
  register_cid(scid);
  // The dialler uses the id it chose (or the one our Retry gave) until it learns ours.
  if (server_) register_cid(retry_scid ? *retry_scid : *odcid);
  return {};
}

// The expected key is stored before the handshake can start, so accept_peer_key has it to compare
// with.
Status ConnectionCore::init_client(const UdpEndpoint &remote, const EndpointId &expected,
                                   const std::string &alpn,
                                   std::chrono::milliseconds handshake_timeout) {
  remote_ = remote;
  handshake_timeout_ = handshake_timeout;
  expected_ = expected;
  ngtcp2_cid dcid, scid;
  // A random id to address the server by until the server picks its own. QUIC requires at least 8
  // bytes here.
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = kCidLength;
  random_bytes(scid.data, scid.datalen);
  QUELT_CHECK(make_conn(dcid, scid, nullptr, nullptr, NGTCP2_PROTO_VER_V1));
  return setup_tls(alpn);
}

// Reads the ids according to whether a Retry took place. Without one, the packet's destination id
// is the one the dialler first chose. After one, it is the id our Retry gave, and the first id
// comes in as original_dcid.
Status ConnectionCore::init_server(const UdpEndpoint &remote, const ngtcp2_pkt_hd &hd,
                                   const ngtcp2_cid *original_dcid) {
  remote_ = remote;
  // An original id is given only when the dialler came back with a Retry token, which proves its
  // address.
  validated_ = original_dcid != nullptr;
  ngtcp2_cid scid;
  scid.datalen = kCidLength;
  random_bytes(scid.data, scid.datalen);
  const ngtcp2_cid *odcid = original_dcid ? original_dcid : &hd.dcid;
  const ngtcp2_cid *retry_scid = original_dcid ? &hd.dcid : nullptr;
  QUELT_CHECK(make_conn(hd.scid, scid, odcid, retry_scid, hd.version));
  return setup_tls("");
}

// The object must already be owned by a shared_ptr. The key is kept in cids_ too, so that
// finish_removal can unmap it.
void ConnectionCore::register_cid(const ngtcp2_cid &cid) {
  auto k = cid_key(cid.data, cid.datalen);
  ep_->map_cid(k, shared_from_this());
  cids_.push_back(std::move(k));
}

// ngtcp2 chooses the length; this fills in the id and the token and starts routing the id here at
// once.
void ConnectionCore::issue_cid(ngtcp2_cid &cid, uint8_t *token, size_t cidlen) {
  cid.datalen = cidlen;
  random_bytes(cid.data, cidlen);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  register_cid(cid);
}

void ConnectionCore::retire_cid(const ngtcp2_cid &cid) {
  auto k = cid_key(cid.data, cid.datalen);
  ep_->unmap_cid(k, this);
  // Dropped here as well, so finish_removal does not unmap it again.
  std::erase(cids_, k);
}

// A dialler requires the expected key. An inbound connection has no expected_, so it takes
// whatever key the peer presents and records it in peer_id_. fail() later reports the text set
// here.
bool ConnectionCore::accept_peer_key(gnutls_session_t s) {
  auto key = peer_key_of(s);
  if (!key.ok()) {
    fail_text_ = key.error();
    return false;
  }
  if (expected_ && *expected_ != *key) {
    fail_text_ = "peer key mismatch: expected " + expected_->to_text() + ", got " + key->to_text();
    return false;
  }
  peer_id_ = *key;
  peer_checked_ = true;
  return true;
}

// Runs inside ngtcp2_conn_read_pkt. False breaks off the handshake; true with refuse_after_read_
// set leaves the state at Handshake, so waiters do not take the connection for open.
bool ConnectionCore::on_handshake_completed() {
  if (!peer_checked_) return false;  // never without the key check
  gnutls_datum_t sel{};
  // The selected name belongs to the session and is copied.
  if (gnutls_alpn_get_selected_protocol(tls_, &sel) == 0)
    alpn_.assign(reinterpret_cast<const char *>(sel.data), sel.size);
  if (alpn_.empty()) return false;
  if (server_ && !ep_->admits_peer(*this)) {
    // Closed once ngtcp2 is done with the packet; until then it is no open connection.
    refuse_after_read_ = true;
    return true;
  }
  // State and flags are set before the signal, so a woken wait_handshake finds a finished
  // handshake.
  state_ = State::Open;
  idle_since_ = now_ns();
  handshake_done_ = true;
  // The starting point for check_path: without it the first path would be reported as a change.
  path_remote_ = remote_;
  signal_->notify();
  ep_->inbound_state_changed();
  return true;
}

// ------------------------------------------------------------------------ packets

void ConnectionCore::on_packet(const UdpEndpoint &from, const uint8_t *data, size_t len,
                               uint64_t received_at) {
  if (state_ == State::Closing) {
    // Answer with the close again (RFC 9000 10.2.1), less often the more the peer sends.
    ++packets_while_closing_;
    // True when the count is a power of two: packets 1, 2, 4 and 8 get an answer, while 3 does
    // not, as 3 & 2 is 2.
    if (!close_packet_.empty() && (packets_while_closing_ & (packets_while_closing_ - 1)) == 0)
      ep_->send(sock_, from, close_packet_.data(), close_packet_.size(), 0);
    return;
  }
  // Draining and dead connections ignore what arrives.
  if (!alive()) return;
  last_received_ = received_at;
  const UdpEndpoint &local = ep_->local_of(sock_);
  sockaddr_storage lsa, rsa;
  std::memcpy(&lsa, local.data(), local.size());
  std::memcpy(&rsa, from.data(), from.size());
  // Built from the packet's real source, not from remote_, so ngtcp2 can notice that the peer has
  // moved.
  ngtcp2_path path{
      {reinterpret_cast<ngtcp2_sockaddr *>(&lsa), static_cast<ngtcp2_socklen>(local.size())},
      {reinterpret_cast<ngtcp2_sockaddr *>(&rsa), static_cast<ngtcp2_socklen>(from.size())},
      nullptr};
  ngtcp2_pkt_info pi{};
  // The stream, key and handshake callbacks run inside this call and may already have changed the
  // state when it returns.
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, received_at);
  // Now that ngtcp2 is done with the packet, the refusal noted by on_handshake_completed can be
  // written.
  if (rv == 0 && refuse_after_read_) {
    refuse_after_read_ = false;
    refuse("too many connections from this endpoint");
    return;
  }
  if (rv == 0) return;
  // The peer has closed: nothing is sent back, and the reason comes from its close frame.
  if (rv == NGTCP2_ERR_DRAINING) {
    enter_closed(State::Draining, peer_close_reason());
    return;
  }
  // ngtcp2 asks for the connection to go without a word to the peer, so it skips closing and
  // draining.
  if (rv == NGTCP2_ERR_DROP_CONN) {
    enter_closed(State::Dead, CloseReason{CloseReason::Kind::LocalError, 0, "connection dropped"});
    return;
  }
  fail(rv);
}

// Runs once for a batch, so one flush can serve several packets. The path comes first, so remote_
// is current when flush() runs.
void ConnectionCore::end_of_batch() {
  check_path();
  flush();
}

// ------------------------------------------------------------------------ paths

void ConnectionCore::check_path() {
  // Before the state is Open, path_remote_ has no starting value to compare with.
  if (!conn_ || state_ != State::Open) return;
  const ngtcp2_path *p = ngtcp2_conn_get_path(conn_);
  const UdpEndpoint now = to_endpoint(p->remote);
  if (now == path_remote_) return;
  path_remote_ = now;
  remote_ = now;
  // Each change gets a new id, even a return to an earlier address: going from A to B and back to
  // A gives 0, 1 and 2.
  ++path_id_;
  QLOG_DEBUG(kConnectionLogTarget, "path of connection to {} now {}", peer_id_.short_text(),
             socket_addr_text(now));
  auto snap = path_snapshot();
  if (!snap.paths.empty()) path_events_.emit(PathEvent{snap.paths.front()});
}

// Holds at most one path, the one ngtcp2 uses now, and is empty once the connection is no longer
// alive.
PathSnapshot ConnectionCore::path_snapshot() {
  PathSnapshot snap;
  if (!conn_ || !alive()) return snap;
  const ngtcp2_path *p = ngtcp2_conn_get_path(conn_);
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  PathInfo info;
  info.id = path_id_;
  info.kind = PathKind::Direct;
  info.address = to_endpoint(p->remote);
  info.rtt = std::chrono::nanoseconds(stat.smoothed_rtt);
  snap.paths.push_back(info);
  snap.selected = path_id_;
  return snap;
}

EventStream<PathEvent> ConnectionCore::subscribe_paths() {
  // After the end no more path events come, so the source is closed before a late subscriber
  // joins.
  if (!alive()) path_events_.close();
  return path_events_.subscribe(ep_->runner().executor());
}

// ------------------------------------------------------------------------ waits

asio::awaitable<Status> ConnectionCore::wait_handshake() {
  // Keeps the connection alive while the coroutine is suspended, even if its other owners let go.
  auto self = shared_from_this();
  while (state_ == State::Handshake) co_await signal_->wait();
  // A handshake that completed counts, also when the peer closed right after it.
  if (handshake_done_) co_return Status{};
  co_return make_error(error_text());
}

asio::awaitable<CloseReason> ConnectionCore::wait_closed() {
  // Held across the wait, because close_reason_ is read after the connection may have left its
  // endpoint.
  auto self = shared_from_this();
  while (alive()) co_await signal_->wait();
  co_return close_reason_.value_or(
      CloseReason{CloseReason::Kind::LocalError, 0, "connection lost"});
}

void ConnectionCore::handle_released() {
  // The count drops first, so going from 1 to 0 closes the connection. One that is already closing
  // keeps its earlier reason.
  if (--handles_ <= 0 && alive()) close_app(0, "", CloseReason::Kind::LocallyClosed);
}

}  // namespace quelt::transport::detail
