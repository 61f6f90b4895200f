// Streams: opening and accepting them, the application's reads and writes, the credit given
// back to the peer as data is consumed, and what ngtcp2 reports about each stream.
#include "transport/detail/connection_core.hpp"
#include "transport/detail/connection_shared.hpp"
#include "transport/detail/endpoint_core.hpp"

namespace quelt::transport::detail {

namespace {
constexpr uint64_t kSendBufferLimit = 16u << 20;  // unacknowledged bytes per stream
constexpr size_t kChunkSize = 256u << 10;
}  // namespace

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

void ConnectionCore::on_stream_open(int64_t sid) {
  if (!ngtcp2_is_bidi_stream(sid)) {
    ngtcp2_conn_shutdown_stream(conn_, sid, 0);
    return;
  }
  if (ep_->unread_over_limit()) {
    // The endpoint holds all the unread data it may: new streams are refused.
    ngtcp2_conn_shutdown_stream(conn_, sid, ep_->options().refused_stream_code);
    return;
  }
  auto s = add_stream(sid);
  incoming_streams_.push_back(s);
  signal_->notify();
}

void ConnectionCore::on_stream_data(int64_t sid, StreamState *s, const uint8_t *d, size_t n,
                                    bool fin) {
  if (s && !s->stop_sent && !s->refused && n > 0 && !s->read_started && !s->reader &&
      ep_->unread_over_limit()) {
    // Nobody reads this stream yet and the endpoint holds all the unread data it may: the
    // stream is refused rather than buffered.
    s->refused = true;
    if (auto it = streams_.find(sid); it != streams_.end())
      asio::post(ep_->runner().io(), [w = weak_from_this(), sp = it->second] {
        if (auto c = w.lock()) c->stop(sp, c->ep_->options().refused_stream_code);
      });
  }
  if (!s || s->stop_sent || s->refused) {
    // Nobody will read it: give the connection-level credit back at once.
    ngtcp2_conn_extend_max_offset(conn_, n);
    if (!s) return;
  } else if (n > 0) {
    // A reader waits and nothing is buffered before these bytes: straight into its buffer.
    size_t direct = 0;
    if (s->reader && s->rbuf.empty()) {
      direct = s->reader->fill(d, n);
      consumed(*s, direct);
    }
    if (direct < n) s->rbuf.append(d + direct, n - direct);
  }
  if (fin) s->rfin = true;
  s->signal->notify();
}

void ConnectionCore::on_stream_acked(StreamState &s, uint64_t off, uint64_t n) {
  s.acked = std::max(s.acked, off + n);
  while (!s.chunks.empty() && s.chunks_base + s.chunks.front().size() <= s.acked) {
    s.chunks_base += s.chunks.front().size();
    s.chunks.pop_front();
  }
  // ngtcp2 0.12 has no "FIN acknowledged" callback; an acknowledgement reaching the final
  // offset after the FIN went out is the signal (also for a FIN-only frame, n == 0).
  if (s.fin_sent && s.acked >= s.queued_end) s.fin_acked = true;
  s.signal->notify();
}

void ConnectionCore::on_stream_close(int64_t sid, StreamState *s, bool code_set, uint64_t code) {
  if (s) {
    s->closed = true;
    s->chunks.clear();  // ngtcp2 refers to no data of a closed stream
    // Closed before our end was acknowledged: the peer stopped the send side (ngtcp2 0.12
    // reports a received STOP_SENDING only this way and through failing writes).
    if (!s->fin_acked && !s->reset_sent && !s->peer_stopped) {
      s->peer_stopped = true;
      if (code_set) s->stop_code = code;
    }
    s->signal->notify();
  }
  // ngtcp2 0.12 does not give the peer new stream credit by itself.
  if (!ngtcp2_conn_is_local_stream(conn_, sid) && ngtcp2_is_bidi_stream(sid))
    ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  streams_.erase(sid);
  idle_since_ = now_ns();
  update_keep_alive();
}

void ConnectionCore::on_stream_reset(StreamState &s, uint64_t code) {
  s.rreset = true;
  s.rreset_code = code;
  s.signal->notify();
}

void ConnectionCore::on_stream_credit(StreamState *s) {
  if (s) s->blocked = false;
  schedule_flush();
}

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
