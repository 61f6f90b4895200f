// The state of one bidirectional stream, kept by its connection while ngtcp2 knows the
// stream and by the public handles while they live. Touched only on the runner's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "transport/detail/read_target.hpp"
#include "transport/detail/recv_buffer.hpp"
#include "transport/detail/signal.hpp"

namespace quelt::transport::detail {

// A piece of a written buffer. Written data is copied once, into a buffer shared by the
// pieces that refer to it, so a caller that goes away while a write waits leaves nothing
// dangling.
struct SendChunk {
  std::shared_ptr<const std::vector<uint8_t>> buf;
  size_t offset = 0;
  size_t length = 0;
  const uint8_t *data() const { return buf->data() + offset; }
  size_t size() const { return length; }
};

struct StreamState {
  StreamState(int64_t stream_id, const asio::any_io_executor &ex, std::shared_ptr<ByteMeter> meter)
      : id(stream_id), signal(std::make_shared<Signal>(ex)), rbuf(std::move(meter)) {}

  int64_t id;
  std::shared_ptr<Signal> signal;

  // Send side. ngtcp2 does not copy stream data: every byte stays in `chunks` until the peer
  // has acknowledged it.
  std::deque<SendChunk> chunks;
  uint64_t chunks_base = 0;  // stream offset of chunks.front()[0]
  uint64_t queued_end = 0;   // offset after the last byte handed to us
  uint64_t sent = 0;         // offset up to which ngtcp2 has taken data
  uint64_t acked = 0;        // offset up to which the peer acknowledged
  bool fin_requested = false, fin_sent = false, fin_acked = false;
  bool blocked = false;       // stream flow control exhausted
  bool peer_stopped = false;  // STOP_SENDING received
  uint64_t stop_code = 0;     // its code when known (0 otherwise)
  bool reset_sent = false;    // this side reset its send side

  // Receive side: data in order, consumed from the front.
  RecvBuffer rbuf;
  std::shared_ptr<ReadTarget> reader;  // the buffer of a read waiting for bytes
  bool read_started = false;           // the reader has taken bytes (and so given credit back)
  bool refused = false;                // refused while the endpoint held too much unread data
  bool rfin = false;
  bool rreset = false;
  uint64_t rreset_code = 0;
  bool stop_sent = false;  // this side sent STOP_SENDING

  bool closed = false;  // ngtcp2 has closed the stream (both sides done)

  bool has_pending_send() const {
    return !peer_stopped && !reset_sent && !closed && !blocked &&
           (sent < queued_end || (fin_requested && !fin_sent));
  }
  uint64_t unacked() const { return queued_end - acked; }
};

}  // namespace quelt::transport::detail
