/*
 * Resolves a host name, connects a TCP socket and serves it as a byte stream. connect_tcp races
 * one attempt against a timer; the attempt waits for the lookup, then tries the addresses one
 * after another and wraps the first socket that connects. Socket errors travel as error codes
 * turned into results. Besides the socket, the stream keeps only a flag that its peer has ended,
 * set by the read that finds the end and answered from afterwards.
 */
#include "net/tcp_stream.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <vector>

#include "base/async/race.hpp"

namespace quelt::net {

namespace {

// With this token a co_await yields the error code as the first tuple element, where plain
// use_awaitable would throw asio::system_error.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// The system resolver's addresses for host and port, in its order.
Result<Endpoints> lookup(const std::string &host, std::uint16_t port) {
  addrinfo hints{};
  // Both IPv4 and IPv6 are asked for. Naming the socket type keeps an address from being listed
  // once per type, and AI_ADDRCONFIG leaves out a family for which this machine has no address.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo *found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // An unknown name is an empty list, not an error, so that attempt can word that case itself.
  if (rc == EAI_NONAME || rc == EAI_NODATA) return Endpoints{};
  if (rc != 0) return make_error(gai_strerror(rc));
  Endpoints out;
  for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
    asio::ip::tcp::endpoint ep;
    // The capacity check bounds the memcpy below. The copied address already holds the port,
    // because the service text was passed to getaddrinfo.
    if (a->ai_addrlen > ep.capacity()) continue;
    std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
    ep.resize(a->ai_addrlen);
    out.push_back(ep);
  }
  freeaddrinfo(found);
  return out;
}

asio::awaitable<Result<std::unique_ptr<TcpStream>>> attempt(async::Runtime &rt,
                                                            asio::any_io_executor loop,
                                                            std::string host, std::uint16_t port) {
  const std::string where = host + ":" + std::to_string(port);
  // The lookup blocks in the system resolver: it runs on the blocking pool, and a time-out
  // abandons the wait for it (the lookup itself ends on its own).
  auto task = rt.spawn_blocking([host, port] { return lookup(host, port); });
  auto joined = co_await task.join();
  // There are two layers of failure: joined tells whether the task itself ran through, endpoints
  // whether the lookup in it succeeded.
  if (!joined.ok()) co_return make_error("cannot reach " + where + ": " + joined.error());
  auto endpoints = std::move(joined).value();
  if (!endpoints.ok()) co_return make_error("cannot reach " + where + ": " + endpoints.error());
  if (endpoints->empty())
    co_return make_error("cannot reach " + where + ": could not resolve to any address");
  std::error_code last;
  for (const auto &ep : *endpoints) {
    // Each address gets a fresh socket, since the next one may be of another family; a socket that
    // failed to connect is closed as it leaves the scope.
    asio::ip::tcp::socket socket(loop);
    auto [ec] = co_await socket.async_connect(ep, kTuple);
    if (!ec) {
      std::error_code ignored;
      // A failure here is ignored because the connection works without the option, only with small
      // writes possibly delayed.
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      co_return std::make_unique<TcpStream>(std::move(socket));
    }
    last = ec;
  }
  // The list was not empty, so at least one attempt has set last; earlier failures are
  // overwritten.
  co_return make_error("cannot reach " + where + ": " + last.message());
}

}  // namespace

asio::awaitable<Result<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  // Once the peer has ended its stream, the socket reports no further readiness: every later
  // read is answered here.
  if (ended_) co_return std::size_t{0};
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple);
  if (ec == asio::error::eof) {
    ended_ = true;
    co_return std::size_t{0};
  }
  if (ec) co_return make_error(ec.message());
  co_return n;
}

asio::awaitable<Status> TcpStream::write_all(ByteView data) {
  if (data.empty()) co_return Status();
  // async_write repeats partial sends until the whole buffer is written or an error occurs, so n
  // needs no check.
  auto [ec, n] =
      co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), kTuple);
  if (ec) co_return make_error(ec.message());
  co_return Status();
}

asio::awaitable<Status> TcpStream::flush() {
  // Nothing is buffered in this class: write_all has already handed its bytes to the kernel.
  co_return Status();
}

asio::awaitable<Status> TcpStream::shutdown_send() {
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return make_error(ec.message());
  co_return Status();
}

void TcpStream::abort() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<Result<std::unique_ptr<TcpStream>>> connect_tcp(async::Runtime &rt,
                                                                asio::any_io_executor loop,
                                                                std::string host,
                                                                std::uint16_t port,
                                                                std::chrono::milliseconds limit) {
  // Built before the race because host is moved into the attempt.
  const std::string where = host + ":" + std::to_string(port);
  auto outcome =
      co_await async::race(attempt(rt, loop, std::move(host), port), async::sleep_for(limit));
  // Index 1 is the timer. With a limit of 5 s, a lookup that takes 2 s leaves 3 s for all the
  // addresses together.
  if (outcome.index() == 1) co_return make_error(where + " did not answer");
  co_return std::move(std::get<0>(outcome));
}

}  // namespace quelt::net
