// TCP connections for the page's sockets: connect by name with one time limit over the lookup and
// every attempt, and the ByteStream over the connected socket.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "base/async/runtime.hpp"
#include "net/byte_stream.hpp"

namespace quelt::net {

class TcpStream : public ByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::any_io_executor executor() override { return socket_.get_executor(); }
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<Status> write_all(ByteView data) override;
  asio::awaitable<Status> flush() override;
  asio::awaitable<Status> shutdown_send() override;
  void abort() override;

 private:
  asio::ip::tcp::socket socket_;
  bool ended_ = false;
};

// Resolves `host` on the blocking pool of `rt` and tries the addresses in the resolver's order
// until one accepts, all on `loop` and within `limit`. Errors: "<host>:<port> did not answer"
// when the limit passes first, else "cannot reach <host>:<port>: <reason>" (the lookup's, the
// last attempt's, or "could not resolve to any address"). Nagle's algorithm is switched off.
asio::awaitable<Result<std::unique_ptr<TcpStream>>> connect_tcp(async::Runtime &rt,
                                                                asio::any_io_executor loop,
                                                                std::string host,
                                                                std::uint16_t port,
                                                                std::chrono::milliseconds limit);

}  // namespace quelt::net
