// Sending: the flush that turns queued stream data and ngtcp2's own frames into packets (one
// send quantum at a time, joined into GSO batches where the socket takes them), and the
// timer that serves ngtcp2's expiry.
#include "transport/detail/connection_core.hpp"
#include "transport/detail/connection_shared.hpp"
#include "transport/detail/endpoint_core.hpp"

namespace quelt::transport::detail {

namespace {
constexpr size_t kGatherBytes = 64u << 10;  // stream data offered to ngtcp2 per packet
}  // namespace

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

}  // namespace quelt::transport::detail
