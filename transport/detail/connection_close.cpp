// How a connection ends: a local failure, a refusal, the application's close, the peer's
// close, or the endpoint going away. Every CONNECTION_CLOSE it sends is written by close_with.
#include "transport/detail/connection_core.hpp"
#include "transport/detail/connection_shared.hpp"
#include "transport/detail/endpoint_core.hpp"

namespace quelt::transport::detail {

namespace {
// GnuTLS returns null for an alert it has no name for, so such an alert is shown by number: 200
// would give "TLS alert 200".
std::string alert_text(uint8_t alert) {
  const char *name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  return name ? std::string("TLS alert: ") + name : "TLS alert " + std::to_string(alert);
}
}  // namespace

// Used once ngtcp2 reports draining, when it holds the peer's CONNECTION_CLOSE. The reason bytes
// are copied, as they belong to conn_.
CloseReason ConnectionCore::peer_close_reason() const {
  ngtcp2_connection_close_error cc;
  ngtcp2_conn_get_connection_close_error(conn_, &cc);
  CloseReason r;
  r.code = cc.error_code;
  if (cc.reason && cc.reasonlen)
    r.reason.assign(reinterpret_cast<const char *>(cc.reason), cc.reasonlen);
  // An application close carries the application's own code; the other types count as a peer
  // error.
  if (cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    r.kind = CloseReason::Kind::ApplicationClosed;
  } else {
    r.kind = CloseReason::Kind::PeerError;
    // QUIC carries a TLS alert as 0x100 plus the alert number. Code 0x178 therefore gives 0x78,
    // alert 120. The alert's text is used only when the peer sent no reason of its own.
    if (r.reason.empty() && cc.error_code >= NGTCP2_CRYPTO_ERROR && cc.error_code <= 0x1ff)
      r.reason = alert_text(static_cast<uint8_t>(cc.error_code & 0xff));
  }
  return r;
}

// Ends the connection for an ngtcp2 error. A connection already closing is left alone, so the
// first failure decides the reason.
void ConnectionCore::fail(int liberr) {
  if (!alive()) return;
  if (liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT || liberr == NGTCP2_ERR_IDLE_CLOSE) {
    // Nothing to tell a peer that went silent.
    enter_closed(State::Draining,
                 CloseReason{CloseReason::Kind::TimedOut, 0,
                             liberr == NGTCP2_ERR_IDLE_CLOSE ? "timed out: the peer went silent"
                                                             : "handshake timed out"});
    return;
  }
  ngtcp2_connection_close_error last_error;
  if (liberr == NGTCP2_ERR_CRYPTO) {
    const uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&last_error, alert, nullptr, 0);
    // A text already set is kept: accept_peer_key records there why it turned the key down, which
    // says more than the alert.
    if (fail_text_.empty()) fail_text_ = "TLS handshake failed: " + alert_text(alert);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&last_error, liberr, nullptr, 0);
    if (fail_text_.empty())
      fail_text_ = std::string("connection failed: ") + ngtcp2_strerror(liberr);
  }
  // The local reason carries the code that goes on the wire, so both ends report the same number.
  close_with(last_error,
             CloseReason{CloseReason::Kind::LocalError, last_error.error_code, fail_text_});
}

// Unlike fail(), this replaces any earlier failure text. It must run outside the ngtcp2 callbacks,
// which is why on_packet calls it after the read.
void ConnectionCore::refuse(std::string_view reason) {
  if (!alive() || !conn_) return;
  ngtcp2_connection_close_error last_error;
  ngtcp2_connection_close_error_set_transport_error(
      &last_error, NGTCP2_CONNECTION_REFUSED, reinterpret_cast<const uint8_t *>(reason.data()),
      reason.size());
  fail_text_ = std::string(reason);
  close_with(last_error,
             CloseReason{CloseReason::Kind::LocalError, NGTCP2_CONNECTION_REFUSED, fail_text_});
}

// Takes one of three ways: put the close off, end at once when there is no ngtcp2 connection to
// write with, or send an application close. An endpoint that is going away does not wait for
// confirmation.
void ConnectionCore::close_app(uint64_t code, std::string_view reason, CloseReason::Kind kind) {
  if (!alive()) return;
  if (!server_ && state_ == State::Open && !handshake_confirmed_ &&
      kind != CloseReason::Kind::EndpointClosed) {
    // A close sent before the server has our Finished would reach it as a handshake failure
    // without our code and reason: send it once the handshake is confirmed, or after 3 PTOs.
    if (pending_close_) return;
    // The first close asked for wins. The reason is copied because the caller's view may not
    // outlive the wait; the state stays Open meanwhile.
    pending_close_ = CloseReason{kind, code, std::string(reason)};
    // The timer is separate from timer_, which has its own use, and is kept alive by its own
    // handler. With a PTO of 100 ms it fires after 300 ms.
    auto t = std::make_shared<asio::steady_timer>(ep_->runner().io());
    t->expires_after(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
    // The weak pointer keeps the wait from prolonging the connection's life. If confirmation came
    // first, run_pending_close finds nothing to do.
    t->async_wait([t, w = weak_from_this()](asio::error_code) {
      if (auto c = w.lock()) c->run_pending_close();
    });
    return;
  }
  if (!conn_) {
    enter_closed(State::Dead, CloseReason{kind, code, std::string(reason)});
    return;
  }
  ngtcp2_connection_close_error last_error;
  ngtcp2_connection_close_error_set_application_error(
      &last_error, code, reinterpret_cast<const uint8_t *>(reason.data()), reason.size());
  close_with(last_error, CloseReason{kind, code, std::string(reason)});
}

// Closes the connection even when ngtcp2 yields no packet; then nothing is sent and close_packet_
// stays as it was.
void ConnectionCore::close_with(const ngtcp2_connection_close_error &last_error,
                                CloseReason reason) {
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  uint8_t buf[kPacketSize];
  const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf,
                                                    &last_error, now_ns());
  if (n > 0) {
    // on_packet sends these same bytes again while the state is Closing.
    close_packet_.assign(buf, buf + n);
    ep_->send(sock_, remote_, buf, static_cast<size_t>(n), 0);
  }
  enter_closed(State::Closing, std::move(reason));
}

void ConnectionCore::on_handshake_confirmed() {
  handshake_confirmed_ = true;
  // Posted rather than called, since this runs inside an ngtcp2 callback and the close would write
  // on the same connection.
  if (pending_close_)
    asio::post(ep_->runner().io(), [w = weak_from_this()] {
      if (auto c = w.lock()) c->run_pending_close();
    });
}

// Both the timer and the confirmation may get here; the one that comes second finds pending_close_
// empty. The confirmed flag is set so that close_app does not put the close off again.
void ConnectionCore::run_pending_close() {
  if (!pending_close_) return;
  auto r = std::move(*pending_close_);
  pending_close_.reset();
  handshake_confirmed_ = true;  // send it now, whatever the state of the handshake
  close_app(r.code, r.reason, r.kind);
}

// Sends nothing and skips the three-PTO wait. A reason recorded earlier is kept.
void ConnectionCore::abandon() {
  if (state_ == State::Dead) return;
  if (!close_reason_) close_reason_ = CloseReason{CloseReason::Kind::EndpointClosed, 0, ""};
  finish_removal();
}

// Keeps the first reason given. The state changes before the waiters are woken, so they no longer
// find the connection alive.
void ConnectionCore::enter_closed(State st, CloseReason reason) {
  if (!close_reason_) close_reason_ = std::move(reason);
  if (state_ == State::Dead) return;
  state_ = st;
  path_events_.close();
  notify_all();
  ep_->inbound_state_changed();
  // Without an ngtcp2 connection there is no PTO to wait by.
  if (st == State::Dead || !conn_) {
    finish_removal();
    return;
  }
  // Keep answering (closing) or stay silent (draining) for three PTOs, then go.
  const auto pto = ngtcp2_conn_get_pto(conn_);
  timer_at_ = 0;
  // Setting a new expiry cancels the wait already running on timer_. A PTO of 50 ms keeps the ids
  // mapped for 150 ms more.
  timer_.expires_after(std::chrono::nanoseconds(3 * pto));
  timer_.async_wait([w = weak_from_this()](asio::error_code ec) {
    // The wait was cancelled or replaced, so removal is not this handler's task.
    if (ec) return;
    if (auto c = w.lock()) c->finish_removal();
  });
}

// Releases what the connection holds at its endpoint. The guard tests the ids as well, because
// enter_closed may set Dead before calling this.
void ConnectionCore::finish_removal() {
  if (state_ == State::Dead && cids_.empty()) return;
  state_ = State::Dead;
  timer_.cancel();
  // Unmapping the ids may drop the endpoint's references; this one keeps the object alive to the
  // end of the function.
  auto self = shared_from_this();
  for (auto &k : cids_) ep_->unmap_cid(k, this);
  cids_.clear();
  // Nothing arrives any more: the window goes back to the endpoint.
  ep_->release_window(window_);
  // Zeroed so that the destructor does not give the same window back twice.
  window_ = 0;
  path_events_.close();
  notify_all();
  // Stream handles can outlive the map, so the mark is set on the shared state itself.
  for (auto &[id, s] : streams_) s->closed = true;
  streams_.clear();
  incoming_streams_.clear();
  ep_->connection_dead(self);
}

// Streams have signals of their own, so waking the connection's waiters alone would leave readers
// and writers asleep.
void ConnectionCore::notify_all() {
  signal_->notify();
  for (auto &[id, s] : streams_) s->signal->notify();
}

// For a local error the recorded failure text wins over the close reason's own wording.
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

}  // namespace quelt::transport::detail
