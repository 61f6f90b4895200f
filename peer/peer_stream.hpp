// One open bidirectional peer stream: its connection, the two halves (each behind its own
// async lock, so a waiting read never holds up a write), the remote endpoint id and the
// direction it was made in. Shared between the stream table, the operations in progress on
// it and its graceful close.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>

#include "base/async/mutex.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "transport/connection.hpp"

namespace quelt::peer {

struct PeerStream {
  PeerStream(transport::Connection conn, std::shared_ptr<std::atomic<bool>> direct,
             transport::BiStream bi, bool is_outgoing);
  // A dialled connection whose stream was closed goes with its last holder, closed with code
  // 0 "done".
  ~PeerStream();
  PeerStream(const PeerStream &) = delete;
  PeerStream &operator=(const PeerStream &) = delete;

  transport::Connection connection;
  std::chrono::steady_clock::time_point created_at;
  std::shared_ptr<std::atomic<bool>> ever_direct;

  async::Mutex send_lock;
  std::optional<transport::SendStream> send;  // under send_lock; empty once closed
  async::Mutex recv_lock;
  std::optional<transport::RecvStream> recv;  // under recv_lock; empty once closed
  // Under recv_lock: set when a frame announced more than the limit; the stream's framing is
  // lost and no later read hands out bytes from it.
  bool framing_lost = false;

  transport::EndpointId remote_id;
  bool outgoing = false;
  // Set by the graceful close of an outgoing stream.
  std::atomic<bool> close_connection_on_release{false};
};

// Refuses an inbound stream that no page will take (both halves, code 2): the remote sees its
// stream end at once instead of waiting on it. For records no op can reach any more.
void refuse_inbound_stream(PeerStream &stream);

enum class Fill { Filled, Ended };

// Fills `buffer` from the stream: Filled, Ended (the peer finished first, also after some
// bytes), or the stream's failure text. An empty buffer is filled at once.
asio::awaitable<Result<Fill>> read_full(transport::RecvStream &stream,
                                        std::span<std::uint8_t> buffer);

// The size the body buffer of an `n`-byte frame grows to once its `filled` bytes fill it: at
// most twice what has arrived (and at least 256 KiB), never more than `n`.
std::size_t next_body_size(std::size_t filled, std::uint32_t n);

// Reads a frame body of `n` bytes onto the end of `out` (which keeps its earlier bytes).
// The buffer grows as bytes arrive, so an announced length makes no memory be written (and
// committed) for bytes the peer does not send; only address room for the announced length is
// taken at once. Ended when the stream ended inside the body.
asio::awaitable<Result<Fill>> read_body(transport::RecvStream &stream, std::uint32_t n, Bytes &out);

// Background close of a stream that left the table: finishes the send half and waits at most
// `finish_wait` for the peer's acknowledgement, then releases the receive half (after a read
// in progress has ended), logs, and lets an outgoing stream's connection close with its last
// holder.
asio::awaitable<void> close_stream_gracefully(std::shared_ptr<PeerStream> stream,
                                              std::chrono::milliseconds finish_wait);

}  // namespace quelt::peer
