#include "peer/peer_stream.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "peer/constants.hpp"
#include "peer/duration_text.hpp"

namespace quelt::peer {

PeerStream::PeerStream(transport::Connection conn, std::shared_ptr<std::atomic<bool>> direct,
                       transport::BiStream bi, bool is_outgoing)
    : connection(std::move(conn)),
      created_at(std::chrono::steady_clock::now()),
      ever_direct(std::move(direct)),
      send(std::move(bi.send)),
      recv(std::move(bi.recv)),
      remote_id(connection.remote_id()),
      outgoing(is_outgoing) {
  if (!ever_direct) ever_direct = std::make_shared<std::atomic<bool>>(false);
}

PeerStream::~PeerStream() {
  if (outgoing && close_connection_on_release.load())
    connection.close(kCloseDone, kCloseDoneReason);
}

void refuse_inbound_stream(PeerStream &stream) {
  if (stream.send) stream.send->reset(kStreamRefused);
  if (stream.recv) stream.recv->stop(kStreamRefused);
}

asio::awaitable<Result<Fill>> read_full(transport::RecvStream &stream,
                                        std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    QUELT_CO_TRY(got, co_await stream.read(buffer.subspan(filled)));
    if (!got) co_return Fill::Ended;
    filled += *got;
  }
  co_return Fill::Filled;
}

std::size_t next_body_size(std::size_t filled, std::uint32_t n) {
  constexpr std::size_t kFirst = 256 * 1024;
  return std::min<std::size_t>(n, std::max(kFirst, filled * 2));
}

asio::awaitable<Result<Fill>> read_body(transport::RecvStream &stream, std::uint32_t n,
                                        Bytes &out) {
  // The memory a frame claims follows the bytes the peer really sends: the size grows in the
  // steps of next_body_size, and only those bytes are written. The address room for the whole
  // frame (bounded by the frame limit) is taken once, so the buffer never moves: a large frame
  // is not copied again at every step, nor its pages touched anew.
  const std::size_t start = out.size();
  out.reserve(start + n);
  std::size_t filled = 0;
  while (filled < n) {
    if (start + filled == out.size()) out.resize(start + next_body_size(filled, n));
    auto got = co_await stream.read(
        std::span<std::uint8_t>(out.data() + start + filled, out.size() - start - filled));
    if (!got.ok()) {
      out.resize(start + filled);
      co_return std::move(got).take_error();
    }
    if (!*got) {
      out.resize(start + filled);
      co_return Fill::Ended;
    }
    filled += **got;
  }
  co_return Fill::Filled;
}

asio::awaitable<void> close_stream_gracefully(std::shared_ptr<PeerStream> stream,
                                              std::chrono::milliseconds finish_wait) {
  {
    auto guard = co_await stream->send_lock.lock();
    std::optional<transport::SendStream> send = std::exchange(stream->send, std::nullopt);
    if (send) {
      (void)co_await send->finish();
      (void)co_await send->stopped(finish_wait);
    }
  }
  {
    auto guard = co_await stream->recv_lock.lock();
    stream->recv.reset();
  }
  QLOG_DEBUG(kLogTarget, "iroh: closed stream to {} after {} (direct path seen: {})",
             stream->remote_id.short_text(),
             duration_text(std::chrono::steady_clock::now() - stream->created_at),
             stream->ever_direct->load() ? "true" : "false");
  if (stream->outgoing) stream->close_connection_on_release.store(true);
}

}  // namespace quelt::peer
