// One duplex byte stream: a TCP connection, or a TLS layer over another stream (which may itself
// be TLS, after a STARTTLS on a TLS connection).
//
// Every member is called on the stream's executor (the event loop); one read and one write may
// be in progress at the same time, never two of the same kind.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::net {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual asio::any_io_executor executor() = 0;

  // Waits until at least one byte has arrived (its count), the stream has ended (0), or an error
  // occurred (its text).
  virtual asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;

  // Sends all of `data`; fails with the stream's error text.
  virtual asio::awaitable<Status> write_all(ByteView data) = 0;

  // Sends out whatever the stream still holds (pending TLS records).
  virtual asio::awaitable<Status> flush() = 0;

  // Ends the sending direction (a TLS layer first sends its closing alert).
  virtual asio::awaitable<Status> shutdown_send() = 0;

  // Closes the connection at once: operations in progress end with an error.
  virtual void abort() = 0;
};

}  // namespace quelt::net
