// The two halves of a bidirectional QUIC stream. Both are handles: copies share one half.
// Every awaitable may be awaited from any executor (see endpoint.hpp for the thread model).
//
// Release rules: when the last handle of a send half goes before it was finished or reset,
// the half is finished (data already written is still delivered). When the last handle of a
// receive half goes before the peer's end of stream, the peer is asked to stop sending
// (STOP_SENDING with code 0). Data written stays buffered until the peer acknowledges it,
// also after the handle is gone, as long as the connection lives.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.hpp"

namespace quelt::transport {

namespace detail {
struct SendHandle;
struct RecvHandle;
}  // namespace detail

class SendStream {
 public:
  SendStream() = default;
  explicit SendStream(std::shared_ptr<detail::SendHandle> h) : h_(std::move(h)) {}
  bool valid() const { return h_ != nullptr; }
  uint64_t id() const;

  // Takes as many bytes as the send buffer has room for, at most 16 MiB (at least one,
  // waiting for room when it is full), and answers how many it took. Fails when the peer stopped
  // the stream, the stream was finished or reset, or the connection ended.
  asio::awaitable<Result<size_t>> write(std::span<const uint8_t> data);
  // Writes everything, repeating partial writes; a large buffer goes in pieces of 1 MiB, so
  // writers sharing a stream take turns (as the peer layer's frames do).
  asio::awaitable<Status> write_all(std::span<const uint8_t> data);
  // The same for `head` followed by `data`, as if they were one buffer (a frame's prefix and
  // its payload, without first copying them together).
  asio::awaitable<Status> write_all(std::span<const uint8_t> head, std::span<const uint8_t> data);
  // Ends the stream after the data written so far. Fails when already finished or reset.
  asio::awaitable<Status> finish();
  // Waits until the peer has acknowledged all data and the end of the stream (nullopt), or has
  // stopped the stream (its code when ngtcp2 reports it, else 0), at most `limit`. Errors:
  // time-out, connection ended.
  asio::awaitable<Result<std::optional<uint64_t>>> stopped(std::chrono::milliseconds limit);
  // Abandons the stream with an application code (RESET_STREAM).
  void reset(uint64_t code);

 private:
  std::shared_ptr<detail::SendHandle> h_;
};

class RecvStream {
 public:
  RecvStream() = default;
  explicit RecvStream(std::shared_ptr<detail::RecvHandle> h) : h_(std::move(h)) {}
  bool valid() const { return h_ != nullptr; }
  uint64_t id() const;

  // Reads some bytes into `out` (waiting for at least one), or nullopt at the peer's end of
  // stream. Consumed bytes give the peer flow-control credit back. Errors: the peer reset the
  // stream, the connection ended. An empty `out` answers 0 at once.
  asio::awaitable<Result<std::optional<size_t>>> read(std::span<uint8_t> out);
  // Asks the peer to stop sending (STOP_SENDING) with an application code.
  void stop(uint64_t code);

 private:
  std::shared_ptr<detail::RecvHandle> h_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

}  // namespace quelt::transport
