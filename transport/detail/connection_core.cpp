#include "transport/detail/connection_core.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "transport/detail/endpoint_core.hpp"
#include "transport/detail/packet_protection.hpp"
#include "transport/detail/tls_identity.hpp"

namespace quelt::transport::detail {

namespace {
constexpr size_t kCidLength = 16;
constexpr size_t kPacketSize = 1500;
constexpr uint64_t kSendBufferLimit = 16u << 20;  // unacknowledged bytes per stream
constexpr size_t kChunkSize = 256u << 10;
constexpr size_t kGatherBytes = 64u << 10;  // stream data offered to ngtcp2 per packet
constexpr int64_t kMaxIncomingBidi = 1024;
constexpr uint64_t kInitialRemoteStreamWindow = 64u << 10;
constexpr uint64_t kInitialLocalStreamWindow = 256u << 10;
constexpr uint64_t kInitialConnectionWindow = 1u << 20;
// Bounds of a connection's receive window (what the peer may send ahead of the reader, data
// after a gap included).
constexpr uint64_t kMinConnectionWindow = 16u << 10;
constexpr uint64_t kMaxConnectionWindow = 24u << 20;
const char *kLogTarget = "quelt_transport";

std::string cid_key(const uint8_t *d, size_t n) {
  return std::string(reinterpret_cast<const char *>(d), n);
}

UdpEndpoint to_endpoint(const ngtcp2_addr &a) {
  UdpEndpoint ep;
  const size_t len = a.addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::memcpy(ep.data(), a.addr, std::min<size_t>(len, a.addrlen));
  return ep;
}

void random_bytes(uint8_t *p, size_t n) {
  gnutls_rnd(GNUTLS_RND_RANDOM, p, n);
}

std::string alert_text(uint8_t alert) {
  const char *name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  return name ? std::string("TLS alert: ") + name : "TLS alert " + std::to_string(alert);
}
}  // namespace

// ---------------------------------------------------------------- ngtcp2/GnuTLS callbacks

struct Callbacks {
  static ConnectionCore *self(void *ud) { return static_cast<ConnectionCore *>(ud); }

  static ngtcp2_conn *get_conn(ngtcp2_crypto_conn_ref *ref) {
    return static_cast<ConnectionCore *>(ref->user_data)->conn_;
  }

  // GnuTLS calls this once the peer's key is known; the handshake continues only with 0.
  static int verify_peer(gnutls_session_t s) {
    auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(s));
    auto *c = static_cast<ConnectionCore *>(ref->user_data);
    auto key = peer_key_of(s);
    if (!key) {
      c->fail_text_ = key.error();
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    if (c->expected_ && *c->expected_ != *key) {
      c->fail_text_ =
          "peer key mismatch: expected " + c->expected_->to_text() + ", got " + key->to_text();
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    c->peer_id_ = *key;
    c->peer_checked_ = true;
    return 0;
  }

  static int handshake_completed(ngtcp2_conn *, void *ud) {
    auto *c = self(ud);
    if (!c->peer_checked_) return NGTCP2_ERR_CALLBACK_FAILURE;  // never without the key check
    gnutls_datum_t sel{};
    if (gnutls_alpn_get_selected_protocol(c->tls_, &sel) == 0)
      c->alpn_.assign(reinterpret_cast<const char *>(sel.data), sel.size);
    if (c->alpn_.empty()) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (c->server_ && !c->ep_->admits_peer(*c)) {
      // Closed once ngtcp2 is done with the packet; until then it is no open connection.
      c->refuse_after_read_ = true;
      return 0;
    }
    c->state_ = ConnectionCore::State::Open;
    c->idle_since_ = now_ns();
    c->handshake_done_ = true;
    c->path_remote_ = c->remote_;
    c->signal_->notify();
    c->ep_->inbound_state_changed();
    return 0;
  }

  static int update_key(ngtcp2_conn *conn, uint8_t *rx_secret, uint8_t *tx_secret,
                        ngtcp2_crypto_aead_ctx *rx_aead_ctx, uint8_t *rx_iv,
                        ngtcp2_crypto_aead_ctx *tx_aead_ctx, uint8_t *tx_iv,
                        const uint8_t *current_rx_secret, const uint8_t *current_tx_secret,
                        size_t secretlen, void *ud) {
    return packet_protection::update_key(self(ud)->ep_->options().fast_packet_protection, conn,
                                         rx_secret, tx_secret, rx_aead_ctx, rx_iv, tx_aead_ctx,
                                         tx_iv, current_rx_secret, current_tx_secret, secretlen);
  }

  static int handshake_confirmed(ngtcp2_conn *, void *ud) {
    auto *c = self(ud);
    c->handshake_confirmed_ = true;
    if (c->pending_close_)
      asio::post(c->ep_->runner().io(), [w = c->weak_from_this()] {
        if (auto cc = w.lock()) cc->run_pending_close();
      });
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn *conn, uint32_t flags, int64_t sid, uint64_t,
                              const uint8_t *d, size_t n, void *ud, void *sud) {
    auto *c = self(ud);
    auto *s = static_cast<StreamState *>(sud);
    if (s && !s->stop_sent && !s->refused && n > 0 && !s->read_started && !s->reader &&
        c->ep_->unread_over_limit()) {
      // Nobody reads this stream yet and the endpoint holds all the unread data it may: the
      // stream is refused rather than buffered.
      s->refused = true;
      if (auto it = c->streams_.find(sid); it != c->streams_.end())
        asio::post(c->ep_->runner().io(), [w = c->weak_from_this(), sp = it->second] {
          if (auto cc = w.lock()) cc->stop(sp, cc->ep_->options().refused_stream_code);
        });
    }
    if (!s || s->stop_sent || s->refused) {
      // Nobody will read it: give the connection-level credit back at once.
      ngtcp2_conn_extend_max_offset(conn, n);
      if (!s) return 0;
    } else if (n > 0) {
      // A reader waits and nothing is buffered before these bytes: straight into its buffer.
      size_t direct = 0;
      if (s->reader && s->rbuf.empty()) {
        direct = s->reader->fill(d, n);
        c->consumed(*s, direct);
      }
      if (direct < n) s->rbuf.append(d + direct, n - direct);
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->rfin = true;
    s->signal->notify();
    return 0;
  }

  static int acked(ngtcp2_conn *, int64_t, uint64_t off, uint64_t n, void *, void *sud) {
    auto *s = static_cast<StreamState *>(sud);
    if (!s) return 0;
    s->acked = std::max(s->acked, off + n);
    while (!s->chunks.empty() && s->chunks_base + s->chunks.front().size() <= s->acked) {
      s->chunks_base += s->chunks.front().size();
      s->chunks.pop_front();
    }
    // ngtcp2 0.12 has no "FIN acknowledged" callback; an acknowledgement reaching the final
    // offset after the FIN went out is the signal (also for a FIN-only frame, n == 0).
    if (s->fin_sent && s->acked >= s->queued_end) s->fin_acked = true;
    s->signal->notify();
    return 0;
  }

  static int stream_open(ngtcp2_conn *conn, int64_t sid, void *ud) {
    auto *c = self(ud);
    if (!ngtcp2_is_bidi_stream(sid)) {
      ngtcp2_conn_shutdown_stream(conn, sid, 0);
      return 0;
    }
    if (c->ep_->unread_over_limit()) {
      // The endpoint holds all the unread data it may: new streams are refused.
      ngtcp2_conn_shutdown_stream(conn, sid, c->ep_->options().refused_stream_code);
      return 0;
    }
    auto s = c->add_stream(sid);
    c->incoming_streams_.push_back(s);
    c->signal_->notify();
    return 0;
  }

  static int stream_close(ngtcp2_conn *conn, uint32_t flags, int64_t sid, uint64_t code, void *ud,
                          void *sud) {
    auto *c = self(ud);
    if (auto *s = static_cast<StreamState *>(sud)) {
      s->closed = true;
      s->chunks.clear();  // ngtcp2 refers to no data of a closed stream
      // Closed before our end was acknowledged: the peer stopped the send side (ngtcp2 0.12
      // reports a received STOP_SENDING only this way and through failing writes).
      if (!s->fin_acked && !s->reset_sent && !s->peer_stopped) {
        s->peer_stopped = true;
        if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) s->stop_code = code;
      }
      s->signal->notify();
    }
    // ngtcp2 0.12 does not give the peer new stream credit by itself.
    if (!ngtcp2_conn_is_local_stream(conn, sid) && ngtcp2_is_bidi_stream(sid))
      ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    c->streams_.erase(sid);
    c->idle_since_ = now_ns();
    c->update_keep_alive();
    return 0;
  }

  static int stream_reset(ngtcp2_conn *, int64_t, uint64_t, uint64_t code, void *, void *sud) {
    if (auto *s = static_cast<StreamState *>(sud)) {
      s->rreset = true;
      s->rreset_code = code;
      s->signal->notify();
    }
    return 0;
  }

  static int extend_streams(ngtcp2_conn *, uint64_t, void *ud) {
    self(ud)->signal_->notify();
    return 0;
  }

  static int extend_stream_data(ngtcp2_conn *, int64_t, uint64_t, void *ud, void *sud) {
    if (auto *s = static_cast<StreamState *>(sud)) s->blocked = false;
    self(ud)->schedule_flush();
    return 0;
  }

  static void rand(uint8_t *dest, size_t len, const ngtcp2_rand_ctx *) { random_bytes(dest, len); }

  static int new_cid(ngtcp2_conn *, ngtcp2_cid *cid, uint8_t *token, size_t cidlen, void *ud) {
    auto *c = self(ud);
    cid->datalen = cidlen;
    random_bytes(cid->data, cidlen);
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    c->register_cid(*cid);
    return 0;
  }

  static int remove_cid(ngtcp2_conn *, const ngtcp2_cid *cid, void *ud) {
    auto *c = self(ud);
    auto k = cid_key(cid->data, cid->datalen);
    c->ep_->unmap_cid(k, c);
    std::erase(c->cids_, k);
    return 0;
  }

  static int path_validation(ngtcp2_conn *, uint32_t, const ngtcp2_path *,
                             ngtcp2_path_validation_result, void *ud) {
    self(ud)->check_path();
    return 0;
  }
};

// ------------------------------------------------------------------------ set-up

ConnectionCore::ConnectionCore(std::shared_ptr<EndpointCore> ep, bool server, size_t socket_index,
                               std::shared_ptr<Signal> signal)
    : ep_(std::move(ep)),
      server_(server),
      sock_(socket_index),
      timer_(ep_->runner().io()),
      signal_(signal ? std::move(signal) : std::make_shared<Signal>(ep_->runner().executor())) {
  ref_.get_conn = &Callbacks::get_conn;
  ref_.user_data = this;
}

ConnectionCore::~ConnectionCore() {
  ep_->release_window(window_);
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

Status ConnectionCore::setup_tls(const std::string &client_alpn) {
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
  gnutls_session_set_ptr(tls_, &ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ep_->tls().credentials()) != 0)
    return make_error("TLS credentials set-up failed");
  std::vector<std::string> names = server_ ? ep_->alpns() : std::vector<std::string>{client_alpn};
  std::vector<gnutls_datum_t> protos;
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
  gnutls_session_set_verify_function(tls_, &Callbacks::verify_peer);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  return {};
}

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
  ngtcp2_callbacks cb{};
  if (server_) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = opt.omit_stream_starts ? packet_protection::encrypt_omitting_stream_starts
                                      : packet_protection::encrypt;
  cb.decrypt = packet_protection::decrypt;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = Callbacks::update_key;
  cb.delete_crypto_aead_ctx = packet_protection::delete_aead_ctx;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.handshake_completed = Callbacks::handshake_completed;
  cb.handshake_confirmed = Callbacks::handshake_confirmed;
  cb.recv_stream_data = Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = Callbacks::acked;
  cb.stream_open = Callbacks::stream_open;
  cb.stream_close = Callbacks::stream_close;
  cb.stream_reset = Callbacks::stream_reset;
  cb.extend_max_local_streams_bidi = Callbacks::extend_streams;
  cb.extend_max_stream_data = Callbacks::extend_stream_data;
  cb.rand = Callbacks::rand;
  cb.get_new_connection_id = Callbacks::new_cid;
  cb.remove_connection_id = Callbacks::remove_cid;
  cb.path_validation = Callbacks::path_validation;

  ngtcp2_settings st;
  ngtcp2_settings_default(&st);
  st.initial_ts = now_ns();
  const auto hs = handshake_timeout_.count() > 0 ? handshake_timeout_ : opt.handshake_timeout;
  st.handshake_timeout = static_cast<uint64_t>(hs.count()) * NGTCP2_MILLISECONDS;
  // The connection's receive window grows with the reader's pace up to the share reserved
  // for it; stream windows grow up to 16 MiB within it.
  window_ = ep_->reserve_window(kMinConnectionWindow, kMaxConnectionWindow);
  st.max_window = window_;
  st.max_stream_window = 16u << 20;

  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  // Small first windows: a stream the peer opens may hold only this much until someone reads
  // it (never zero: a peer opens a stream by sending on it); reading grants more, and the
  // windows grow with the reader's pace up to the caps above.
  p.initial_max_stream_data_bidi_local = kInitialLocalStreamWindow;
  p.initial_max_stream_data_bidi_remote = kInitialRemoteStreamWindow;
  p.initial_max_stream_data_uni = 0;
  p.initial_max_data = std::min(kInitialConnectionWindow, window_);
  p.initial_max_streams_bidi = kMaxIncomingBidi;
  p.initial_max_streams_uni = 0;
  p.max_idle_timeout = static_cast<uint64_t>(opt.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.active_connection_id_limit = 4;

  int rv;
  if (server_) {
    p.original_dcid = *odcid;
    if (retry_scid) {
      p.retry_scid = *retry_scid;
      p.retry_scid_present = 1;
    }
    p.stateless_reset_token_present = 1;
    random_bytes(p.stateless_reset_token, sizeof p.stateless_reset_token);
    rv = ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path, version, &cb, &st, &p, nullptr, this);
  } else {
    rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, version, &cb, &st, &p, nullptr, this);
  }
  if (rv != 0) {
    conn_ = nullptr;
    return make_error(std::string("connection set-up failed: ") + ngtcp2_strerror(rv));
  }
  register_cid(scid);
  // The dialler uses the id it chose (or the one our Retry gave) until it learns ours.
  if (server_) register_cid(retry_scid ? *retry_scid : *odcid);
  return {};
}

Status ConnectionCore::init_client(const UdpEndpoint &remote, const EndpointId &expected,
                                   const std::string &alpn,
                                   std::chrono::milliseconds handshake_timeout) {
  remote_ = remote;
  handshake_timeout_ = handshake_timeout;
  expected_ = expected;
  ngtcp2_cid dcid, scid;
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = kCidLength;
  random_bytes(scid.data, scid.datalen);
  if (auto st = make_conn(dcid, scid, nullptr, nullptr, NGTCP2_PROTO_VER_V1); !st) return st;
  return setup_tls(alpn);
}

Status ConnectionCore::init_server(const UdpEndpoint &remote, const ngtcp2_pkt_hd &hd,
                                   const ngtcp2_cid *original_dcid) {
  remote_ = remote;
  validated_ = original_dcid != nullptr;
  ngtcp2_cid scid;
  scid.datalen = kCidLength;
  random_bytes(scid.data, scid.datalen);
  const ngtcp2_cid *odcid = original_dcid ? original_dcid : &hd.dcid;
  const ngtcp2_cid *retry_scid = original_dcid ? &hd.dcid : nullptr;
  if (auto st = make_conn(hd.scid, scid, odcid, retry_scid, hd.version); !st) return st;
  return setup_tls("");
}

void ConnectionCore::register_cid(const ngtcp2_cid &cid) {
  auto k = cid_key(cid.data, cid.datalen);
  ep_->map_cid(k, shared_from_this());
  cids_.push_back(std::move(k));
}

ConnectionCore::StreamPtr ConnectionCore::add_stream(int64_t id) {
  auto s = std::make_shared<StreamState>(id, ep_->runner().executor(), ep_->unread_meter());
  ngtcp2_conn_set_stream_user_data(conn_, id, s.get());
  streams_[id] = s;
  idle_since_ = now_ns();
  update_keep_alive();
  return s;
}

void ConnectionCore::update_keep_alive() {
  if (!conn_ || !alive()) return;
  const bool want = !streams_.empty();
  if (want == keep_alive_on_) return;
  keep_alive_on_ = want;
  ngtcp2_conn_set_keep_alive_timeout(
      conn_, want ? static_cast<uint64_t>(ep_->options().keep_alive.count()) * NGTCP2_MILLISECONDS
                  : UINT64_MAX);
  update_timer();
}

// ------------------------------------------------------------------------ packets

void ConnectionCore::on_packet(const UdpEndpoint &from, const uint8_t *data, size_t len,
                               uint64_t received_at) {
  if (state_ == State::Closing) {
    // Answer with the close again (RFC 9000 10.2.1), less often the more the peer sends.
    ++packets_while_closing_;
    if (!close_packet_.empty() && (packets_while_closing_ & (packets_while_closing_ - 1)) == 0)
      ep_->send(sock_, from, close_packet_.data(), close_packet_.size(), 0);
    return;
  }
  if (!alive()) return;
  last_received_ = received_at;
  const UdpEndpoint &local = ep_->local_of(sock_);
  sockaddr_storage lsa, rsa;
  std::memcpy(&lsa, local.data(), local.size());
  std::memcpy(&rsa, from.data(), from.size());
  ngtcp2_path path{
      {reinterpret_cast<ngtcp2_sockaddr *>(&lsa), static_cast<ngtcp2_socklen>(local.size())},
      {reinterpret_cast<ngtcp2_sockaddr *>(&rsa), static_cast<ngtcp2_socklen>(from.size())},
      nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, received_at);
  if (rv == 0 && refuse_after_read_) {
    refuse_after_read_ = false;
    refuse("too many connections from this endpoint");
    return;
  }
  if (rv == 0) return;
  if (rv == NGTCP2_ERR_DRAINING) {
    enter_closed(State::Draining, peer_close_reason());
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    enter_closed(State::Dead, CloseReason{CloseReason::Kind::LocalError, 0, "connection dropped"});
    return;
  }
  fail(rv);
}

void ConnectionCore::end_of_batch() {
  check_path();
  flush();
}

CloseReason ConnectionCore::peer_close_reason() const {
  ngtcp2_connection_close_error cc;
  ngtcp2_conn_get_connection_close_error(conn_, &cc);
  CloseReason r;
  r.code = cc.error_code;
  if (cc.reason && cc.reasonlen)
    r.reason.assign(reinterpret_cast<const char *>(cc.reason), cc.reasonlen);
  if (cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    r.kind = CloseReason::Kind::ApplicationClosed;
  } else {
    r.kind = CloseReason::Kind::PeerError;
    if (r.reason.empty() && cc.error_code >= NGTCP2_CRYPTO_ERROR && cc.error_code <= 0x1ff)
      r.reason = alert_text(static_cast<uint8_t>(cc.error_code & 0xff));
  }
  return r;
}

void ConnectionCore::fail(int liberr) {
  if (!alive()) return;
  ngtcp2_connection_close_error cc;
  const uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, alert, nullptr, 0);
    if (fail_text_.empty()) fail_text_ = "TLS handshake failed: " + alert_text(alert);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
  }
  if (liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT || liberr == NGTCP2_ERR_IDLE_CLOSE) {
    enter_closed(State::Draining,
                 CloseReason{CloseReason::Kind::TimedOut, 0,
                             liberr == NGTCP2_ERR_IDLE_CLOSE ? "timed out: the peer went silent"
                                                             : "handshake timed out"});
    return;
  }
  if (fail_text_.empty()) fail_text_ = std::string("connection failed: ") + ngtcp2_strerror(liberr);
  send_close(cc);
  enter_closed(State::Closing,
               CloseReason{CloseReason::Kind::LocalError, cc.error_code, fail_text_});
}

void ConnectionCore::refuse(std::string_view reason) {
  if (!alive() || !conn_) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_set_transport_error(
      &cc, NGTCP2_CONNECTION_REFUSED, reinterpret_cast<const uint8_t *>(reason.data()),
      reason.size());
  fail_text_ = std::string(reason);
  send_close(cc);
  enter_closed(State::Closing,
               CloseReason{CloseReason::Kind::LocalError, NGTCP2_CONNECTION_REFUSED, fail_text_});
}

void ConnectionCore::send_close(const ngtcp2_connection_close_error &cc) {
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  uint8_t buf[kPacketSize];
  auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &cc, now_ns());
  if (n > 0) {
    close_packet_.assign(buf, buf + n);
    ep_->send(sock_, remote_, buf, static_cast<size_t>(n), 0);
  }
}

void ConnectionCore::close_app(uint64_t code, std::string_view reason, CloseReason::Kind kind) {
  if (!alive()) return;
  if (!server_ && state_ == State::Open && !handshake_confirmed_ &&
      kind != CloseReason::Kind::EndpointClosed) {
    // A close sent before the server has our Finished would reach it as a handshake failure
    // without our code and reason: send it once the handshake is confirmed, or after 3 PTOs.
    if (pending_close_) return;
    pending_close_ = CloseReason{kind, code, std::string(reason)};
    auto t = std::make_shared<asio::steady_timer>(ep_->runner().io());
    t->expires_after(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
    t->async_wait([t, w = weak_from_this()](asio::error_code) {
      if (auto c = w.lock()) c->run_pending_close();
    });
    return;
  }
  if (!conn_) {
    enter_closed(State::Dead, CloseReason{kind, code, std::string(reason)});
    return;
  }
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_set_application_error(
      &cc, code, reinterpret_cast<const uint8_t *>(reason.data()), reason.size());
  send_close(cc);
  enter_closed(State::Closing, CloseReason{kind, code, std::string(reason)});
}

void ConnectionCore::run_pending_close() {
  if (!pending_close_) return;
  auto r = std::move(*pending_close_);
  pending_close_.reset();
  handshake_confirmed_ = true;  // send it now, whatever the state of the handshake
  close_app(r.code, r.reason, r.kind);
}

void ConnectionCore::abandon() {
  if (state_ == State::Dead) return;
  if (!close_reason_) close_reason_ = CloseReason{CloseReason::Kind::EndpointClosed, 0, ""};
  finish_removal();
}

void ConnectionCore::enter_closed(State st, CloseReason reason) {
  if (!close_reason_) close_reason_ = std::move(reason);
  if (state_ == State::Dead) return;
  state_ = st;
  path_events_.close();
  notify_all();
  ep_->inbound_state_changed();
  if (st == State::Dead || !conn_) {
    finish_removal();
    return;
  }
  // Keep answering (closing) or stay silent (draining) for three PTOs, then go.
  const auto pto = ngtcp2_conn_get_pto(conn_);
  timer_at_ = 0;
  timer_.expires_after(std::chrono::nanoseconds(3 * pto));
  timer_.async_wait([w = weak_from_this()](asio::error_code ec) {
    if (ec) return;
    if (auto c = w.lock()) c->finish_removal();
  });
}

void ConnectionCore::finish_removal() {
  if (state_ == State::Dead && cids_.empty()) return;
  state_ = State::Dead;
  timer_.cancel();
  auto self = shared_from_this();
  for (auto &k : cids_) ep_->unmap_cid(k, this);
  cids_.clear();
  // Nothing arrives any more: the window goes back to the endpoint.
  ep_->release_window(window_);
  window_ = 0;
  path_events_.close();
  notify_all();
  for (auto &[id, s] : streams_) s->closed = true;
  streams_.clear();
  incoming_streams_.clear();
  ep_->connection_dead(self);
}

void ConnectionCore::notify_all() {
  signal_->notify();
  for (auto &[id, s] : streams_) s->signal->notify();
}

std::string ConnectionCore::error_text() const {
  if (close_reason_) {
    if (close_reason_->kind == CloseReason::Kind::LocalError && !fail_text_.empty())
      return fail_text_;
    return close_reason_->text();
  }
  return fail_text_.empty() ? "connection lost" : fail_text_;
}

std::string ConnectionCore::failure_text() const {
  return error_text();
}

// ------------------------------------------------------------------------ sending

// Requests made during a receive batch are served by the flush at its end (see end_of_batch).
void ConnectionCore::schedule_flush() {
  if (flush_posted_) return;
  flush_posted_ = true;
  asio::post(ep_->runner().io(), [w = weak_from_this(), after = flushes_] {
    if (auto c = w.lock())
      if (c->flushes_ == after) {
        c->flush_posted_ = false;
        c->flush();
      }
  });
}

void ConnectionCore::flush() {
  // This run serves every flush requested so far.
  ++flushes_;
  flush_posted_ = false;
  if (!alive() || !conn_) return;
  auto self = shared_from_this();
  if (ep_->write_blocked(sock_)) {
    ep_->wait_writable(sock_, self);
    return;
  }
  auto &agg = ep_->tx_buffer();
  size_t agg_len = 0, seg = 0;
  UdpEndpoint agg_to;
  bool blocked = false;
  auto send_agg = [&] {
    if (agg_len == 0) return;
    if (!ep_->send(sock_, agg_to, agg.data(), agg_len, seg)) blocked = true;
    agg_len = 0;
    seg = 0;
  };
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  const uint64_t ts = now_ns();
  const size_t max_pkts = std::max<size_t>(
      1, ngtcp2_conn_get_send_quantum(conn_) / ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  size_t pkts = 0;
  bool quantum_done = false;
  for (;;) {
    StreamState *s = nullptr;
    if (state_ == State::Open) {
      const bool conn_credit = ngtcp2_conn_get_max_data_left(conn_) > 0;
      for (auto &[id, st] : streams_)
        if (st->has_pending_send() && (conn_credit || st->sent == st->queued_end)) {
          s = st.get();
          break;
        }
    }
    int64_t sid = -1;
    ngtcp2_vec v[16];
    size_t vn = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (s) {
      sid = s->id;
      // The unsent data, as far as a few packets take (not the whole send buffer).
      uint64_t off = s->chunks_base;
      size_t gathered = 0;
      for (auto &ch : s->chunks) {
        const uint64_t end = off + ch.size();
        if (end > s->sent) {
          const size_t skip = s->sent > off ? static_cast<size_t>(s->sent - off) : 0;
          v[vn++] = {const_cast<uint8_t *>(ch.data()) + skip, ch.size() - skip};
          gathered += ch.size() - skip;
          if (vn == std::size(v) || gathered >= kGatherBytes) break;
        }
        off = end;
      }
      if (const size_t limit = ep_->options().max_stream_frame_payload; limit > 0) {
        size_t left = limit, kept = 0;
        for (; kept < vn && left > 0; ++kept) {
          v[kept].len = std::min(v[kept].len, left);
          left -= v[kept].len;
        }
        vn = kept;
      }
      uint64_t covered = s->sent;
      for (size_t i = 0; i < vn; ++i) covered += v[i].len;
      if (s->fin_requested && covered == s->queued_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    uint8_t *buf = agg.data() + agg_len;
    const size_t cap = std::min(kPacketSize, agg.size() - agg_len);
    ngtcp2_ssize nd = -1;
    const auto nw =
        ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, cap, &nd, flags, sid, v, vn, ts);
    auto advance = [&] {
      if (!s || nd < 0) return;
      s->sent += static_cast<uint64_t>(nd);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->queued_end) s->fin_sent = true;
      s->signal->notify();
    };
    if (nw < 0) {
      if (nw == NGTCP2_ERR_WRITE_MORE) {
        advance();
        continue;
      }
      if (nw == NGTCP2_ERR_STREAM_DATA_BLOCKED && s) {
        s->blocked = true;
        continue;
      }
      if ((nw == NGTCP2_ERR_STREAM_SHUT_WR || nw == NGTCP2_ERR_STREAM_NOT_FOUND) && s) {
        // The peer sent STOP_SENDING; ngtcp2 0.12 does not tell its code here.
        // Its data stays until the stream closes: ngtcp2 may still refer to frames in flight.
        s->peer_stopped = true;
        s->signal->notify();
        continue;
      }
      send_agg();
      fail(static_cast<int>(nw));
      return;
    }
    advance();
    if (nw == 0) break;
    const UdpEndpoint to = to_endpoint(ps.path.remote);
    if (agg_len > 0 && (to != agg_to || static_cast<size_t>(nw) > seg)) {
      // Cannot join the batch: send the batch, then start a new one with this packet.
      std::vector<uint8_t> tmp(buf, buf + nw);
      send_agg();
      if (blocked) break;  // the batch is kept for resending; this packet counts as lost
      std::memcpy(agg.data(), tmp.data(), tmp.size());
    }
    if (agg_len == 0) {
      agg_to = to;
      seg = static_cast<size_t>(nw);
    }
    agg_len += static_cast<size_t>(nw);
    if (!ep_->gso(sock_) || static_cast<size_t>(nw) < seg || agg.size() - agg_len < kPacketSize ||
        agg_len / seg >= 64)
      send_agg();
    if (blocked) break;
    if (++pkts >= max_pkts) {
      quantum_done = true;
      break;
    }
  }
  send_agg();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  if (const uint64_t every = ep_->options().key_update_packets; every > 0) {
    // Refused while the previous update is unconfirmed; tried again at the next flush.
    packets_since_key_update_ += pkts;
    if (packets_since_key_update_ >= every && ngtcp2_conn_initiate_key_update(conn_, ts) == 0)
      packets_since_key_update_ = 0;
  }
  if (blocked) {
    ep_->wait_writable(sock_, self);
  } else if (quantum_done) {
    // One send quantum at a time: the next follows once the handlers queued meanwhile
    // (received packets, other connections) had their turn. ngtcp2 sends it when its pacing
    // allows (up to a millisecond early); when it does not, that flush arms the timer.
    schedule_flush();
    return;
  }
  update_timer();
}

void ConnectionCore::update_timer() {
  if (!alive() || !conn_) return;
  const uint64_t exp = ngtcp2_conn_get_expiry(conn_);
  if (exp == UINT64_MAX) return;
  if (exp <= now_ns()) {
    // Already due, typically the pacing mark of the packets just sent: handled once the
    // handlers queued meanwhile (received packets, other connections) had their turn,
    // without a round trip through the kernel's timer.
    if (!expiry_posted_) {
      expiry_posted_ = true;
      asio::post(ep_->runner().io(), [w = weak_from_this()] {
        if (auto c = w.lock()) {
          c->expiry_posted_ = false;
          c->on_timer();
        }
      });
    }
    return;
  }
  // The expiry moves with nearly every packet sent or received; re-arming the timer each
  // time costs a system call. A timer that is already set to go off earlier stays: it finds
  // nothing due, and arms the timer anew.
  if (exp >= timer_at_) return;
  timer_at_ = exp;
  timer_.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(exp)));
  timer_.async_wait([w = weak_from_this(), exp](asio::error_code ec) {
    if (ec) return;
    if (auto c = w.lock())
      if (c->timer_at_ == exp) {
        c->timer_at_ = UINT64_MAX;
        c->on_timer();
      }
  });
}

void ConnectionCore::on_timer() {
  if (!alive()) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now_ns());
  if (rv != 0) {
    fail(rv);
    return;
  }
  flush();
}

// ------------------------------------------------------------------------ paths

void ConnectionCore::check_path() {
  if (!conn_ || state_ != State::Open) return;
  const ngtcp2_path *p = ngtcp2_conn_get_path(conn_);
  const UdpEndpoint now = to_endpoint(p->remote);
  if (now == path_remote_) return;
  path_remote_ = now;
  remote_ = now;
  ++path_id_;
  QLOG_DEBUG(kLogTarget, "path of connection to {} now {}", peer_id_.short_text(),
             socket_addr_text(now));
  auto snap = path_snapshot();
  if (!snap.paths.empty()) path_events_.emit(PathEvent{snap.paths.front()});
}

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
  if (!alive()) path_events_.close();
  return path_events_.subscribe(ep_->runner().executor());
}

// ------------------------------------------------------------------------ waits

asio::awaitable<Status> ConnectionCore::wait_handshake() {
  auto self = shared_from_this();
  while (state_ == State::Handshake) co_await signal_->wait();
  // A handshake that completed counts, also when the peer closed right after it.
  if (handshake_done_) co_return Status{};
  co_return make_error(error_text());
}

asio::awaitable<CloseReason> ConnectionCore::wait_closed() {
  auto self = shared_from_this();
  while (alive()) co_await signal_->wait();
  co_return close_reason_.value_or(
      CloseReason{CloseReason::Kind::LocalError, 0, "connection lost"});
}

asio::awaitable<Result<ConnectionCore::StreamPtr>> ConnectionCore::open_bi() {
  auto self = shared_from_this();
  for (;;) {
    if (!alive()) co_return make_error(error_text());
    if (state_ == State::Open) {
      int64_t sid = -1;
      const int rv = ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr);
      if (rv == 0) co_return add_stream(sid);
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
        co_return make_error(std::string("cannot open a stream: ") + ngtcp2_strerror(rv));
    }
    co_await signal_->wait();
  }
}

asio::awaitable<Result<ConnectionCore::StreamPtr>> ConnectionCore::accept_bi() {
  auto self = shared_from_this();
  for (;;) {
    if (!incoming_streams_.empty() && alive()) {
      auto s = incoming_streams_.front();
      incoming_streams_.pop_front();
      streams_accepted_ = true;
      co_return s;
    }
    if (!alive()) co_return make_error(error_text());
    co_await signal_->wait();
  }
}

// ------------------------------------------------------------------------ streams

asio::awaitable<Result<size_t>> ConnectionCore::write(StreamPtr s, SharedBytes data, bool all) {
  auto self = shared_from_this();
  size_t taken = 0;
  for (;;) {
    if (s->peer_stopped)
      co_return make_error("stream stopped by peer: code " + std::to_string(s->stop_code));
    if (s->reset_sent) co_return make_error("stream was reset");
    if (s->fin_requested) co_return make_error("send stream already finished");
    if (!alive()) co_return make_error(error_text());
    if (s->closed) co_return make_error("stream closed");
    if (data->empty()) co_return size_t{0};
    const uint64_t room = s->unacked() < kSendBufferLimit ? kSendBufferLimit - s->unacked() : 0;
    if (room > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(room, data->size() - taken));
      while (n > 0) {
        const size_t piece = std::min(n, kChunkSize);
        if (s->chunks.empty()) s->chunks_base = s->queued_end;
        s->chunks.push_back(SendChunk{data, taken, piece});
        s->queued_end += piece;
        taken += piece;
        n -= piece;
      }
      schedule_flush();
      if (!all || taken == data->size()) co_return taken;
    }
    co_await s->signal->wait();
  }
}

Status ConnectionCore::finish(const StreamPtr &s) {
  if (s->fin_requested) return make_error("send stream already finished");
  if (s->reset_sent) return make_error("stream was reset");
  if (s->peer_stopped)
    return make_error("stream stopped by peer: code " + std::to_string(s->stop_code));
  if (!alive()) return make_error(error_text());
  s->fin_requested = true;
  schedule_flush();
  return {};
}

asio::awaitable<Result<std::optional<uint64_t>>> ConnectionCore::stopped(
    StreamPtr s, std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  Deadline deadline(ep_->runner().executor(), std::chrono::steady_clock::now() + limit, s->signal);
  for (;;) {
    if (s->fin_acked) co_return std::optional<uint64_t>();
    if (s->peer_stopped) co_return std::optional<uint64_t>(s->stop_code);
    if (s->reset_sent) co_return make_error("stream was reset");
    if (!alive()) co_return make_error(error_text());
    if (deadline.expired())
      co_return make_error("timed out waiting for the peer to acknowledge the stream");
    co_await s->signal->wait();
  }
}

void ConnectionCore::reset(const StreamPtr &s, uint64_t code) {
  if (s->reset_sent || s->closed || !alive() || (s->fin_acked)) return;
  s->reset_sent = true;
  ngtcp2_conn_shutdown_stream_write(conn_, s->id, code);
  s->signal->notify();
  schedule_flush();
}

void ConnectionCore::consumed(StreamState &s, size_t n) {
  if (n == 0) return;
  s.read_started = true;
  // Give the peer credit for what the reader consumed.
  if (alive()) {
    if (!s.closed) ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
    ngtcp2_conn_extend_max_offset(conn_, n);
    schedule_flush();
  }
}

asio::awaitable<Result<std::optional<size_t>>> ConnectionCore::read(
    StreamPtr s, std::shared_ptr<ReadTarget> target) {
  using Out = std::optional<size_t>;
  auto self = shared_from_this();
  for (;;) {
    // Bytes copied in while this read waited come first (nothing was buffered before them).
    if (const size_t got = target->filled(); got > 0) co_return Out(got);
    if (!s->rbuf.empty()) {
      if (target->capacity() == 0) co_return Out(0);
      const size_t n = target->fill(s->rbuf.front(), s->rbuf.size());
      s->rbuf.drop(n);
      consumed(*s, n);
      co_return Out(n);
    }
    if (s->refused) co_return make_error("stream refused: the endpoint holds too much unread data");
    if (s->rfin) co_return Out();
    if (s->rreset)
      co_return make_error("stream reset by peer: code " + std::to_string(s->rreset_code));
    if (s->stop_sent) co_return make_error("stream was stopped");
    if (!alive()) co_return make_error(error_text());
    if (target->capacity() == 0) co_return Out(0);
    const bool mine = !s->reader;
    if (mine) s->reader = target;
    co_await s->signal->wait();
    if (mine) s->reader.reset();
  }
}

void ConnectionCore::discard_received(const StreamPtr &s) {
  const uint64_t unread = s->rbuf.size();
  s->rbuf.clear();
  // The connection-level window counts these bytes until they are consumed.
  if (unread > 0 && alive()) {
    ngtcp2_conn_extend_max_offset(conn_, unread);
    schedule_flush();
  }
}

void ConnectionCore::stop(const StreamPtr &s, uint64_t code) {
  if (s->stop_sent || s->rreset || s->closed || !alive()) return;
  if (s->rfin) {
    discard_received(s);
    return;
  }
  s->stop_sent = true;
  discard_received(s);
  ngtcp2_conn_shutdown_stream_read(conn_, s->id, code);
  s->signal->notify();
  schedule_flush();
}

void ConnectionCore::handle_released() {
  if (--handles_ <= 0 && alive()) close_app(0, "", CloseReason::Kind::LocallyClosed);
}

void ConnectionCore::send_half_released(const StreamPtr &s) {
  if (!s->fin_requested && !s->reset_sent && !s->peer_stopped && alive() && !s->closed) {
    s->fin_requested = true;
    schedule_flush();
  }
}

void ConnectionCore::recv_half_released(const StreamPtr &s) {
  if (!s->rfin && !s->rreset && !s->closed) stop(s, 0);
  discard_received(s);
}

}  // namespace quelt::transport::detail
