// Helpers for transport tests: run a coroutine to completion with a time limit, make keys,
// bind loopback endpoints, and a UDP forwarder that can drop traffic or change its port.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "transport/endpoint.hpp"

namespace quelt::transport::testing {

using namespace std::chrono_literals;

// Runs `co` on a fresh io_context in this thread; fails the test after `limit`.
template <class T>
T run(asio::awaitable<T> co, std::chrono::milliseconds limit = 20s) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr err;
  bool done = false;
  asio::co_spawn(io, std::move(co), [&](std::exception_ptr e, T v) {
    err = e;
    if (!e) out.emplace(std::move(v));
    done = true;
  });
  io.run_for(limit);
  if (!done) throw std::runtime_error("test coroutine did not finish in time");
  if (err) std::rethrow_exception(err);
  return std::move(*out);
}

inline void run(asio::awaitable<void> co, std::chrono::milliseconds limit = 20s) {
  asio::io_context io;
  std::exception_ptr err;
  bool done = false;
  asio::co_spawn(io, std::move(co), [&](std::exception_ptr e) {
    err = e;
    done = true;
  });
  io.run_for(limit);
  if (!done) throw std::runtime_error("test coroutine did not finish in time");
  if (err) std::rethrow_exception(err);
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

inline SecretKey key_from(uint8_t seed) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return SecretKey(k);
}

inline EndpointOptions loopback_options(uint8_t seed, std::vector<std::string> alpns = {"test/1"}) {
  EndpointOptions o;
  o.secret_key = key_from(seed);
  o.alpns = std::move(alpns);
  o.bind_v4 = asio::ip::make_address("127.0.0.1");
  o.bind_v6.reset();
  return o;
}

inline Endpoint bind_or_fail(EndpointOptions o) {
  auto ep = Endpoint::bind(std::move(o));
  if (!ep) throw std::runtime_error("bind failed: " + ep.error());
  return *ep;
}

inline EndpointAddr addr_of(const Endpoint &ep) {
  return EndpointAddr{ep.id(), std::nullopt, ep.bound_sockets()};
}

// The server side of most tests: accept one attempt and finish its handshake. (The endpoint and
// the stream below are taken as handles of their own: the coroutine may run on after its
// caller's statement.)
inline asio::awaitable<Result<Connection>> accept_one(Endpoint ep) {
  auto in = co_await ep.accept();
  if (!in) co_return make_error("no attempt");
  auto connecting = in->accept();
  if (!connecting) co_return std::move(connecting).take_error();
  co_return co_await connecting->handshake();
}

// Reads exactly out.size() bytes; false when the stream ended first.
inline asio::awaitable<Result<bool>> read_exact(RecvStream r, std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    auto n = co_await r.read(out.subspan(got));
    if (!n) co_return std::move(n).take_error();
    if (!*n) co_return false;
    got += **n;
  }
  co_return true;
}

// The next datagram on `sock` into `buf`, with its sender in `from`; nothing once the socket is
// closed or failed.
inline asio::awaitable<std::optional<size_t>> receive_datagram(asio::ip::udp::socket &sock,
                                                               std::vector<uint8_t> &buf,
                                                               asio::ip::udp::endpoint &from) {
  asio::error_code ec;
  const size_t n = co_await sock.async_receive_from(asio::buffer(buf), from,
                                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return n;
}

// A UDP forwarder on 127.0.0.1 between one client and one server, on its own thread.
// Dropping makes the path silent; rebind moves its server-facing socket to a new port, which
// the server sees as the client's address changing.
class Forwarder {
 public:
  explicit Forwarder(asio::ip::udp::endpoint server)
      : server_(server),
        front_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
        back_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, front_loop(), asio::detached);
    asio::co_spawn(io_, back_loop(back_gen_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Forwarder() {
    io_.stop();
    thread_.join();
  }
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }
  void set_dropping(bool on) { dropping_ = on; }
  void rebind() {
    asio::post(io_, [this] {
      asio::error_code ec;
      back_.close(ec);
      back_ = asio::ip::udp::socket(io_, {asio::ip::make_address("127.0.0.1"), 0});
      asio::co_spawn(io_, back_loop(++back_gen_), asio::detached);
    });
  }

 private:
  asio::awaitable<void> front_loop() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto n = co_await receive_datagram(front_, buf, from);
      if (!n) co_return;
      client_ = from;
      asio::error_code ec;
      if (!dropping_) back_.send_to(asio::buffer(buf.data(), *n), server_, 0, ec);
    }
  }
  asio::awaitable<void> back_loop(int gen) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto n = co_await receive_datagram(back_, buf, from);
      if (!n || gen != back_gen_) co_return;
      asio::error_code ec;
      if (!dropping_ && client_) front_.send_to(asio::buffer(buf.data(), *n), *client_, 0, ec);
    }
  }

  asio::io_context io_;
  asio::ip::udp::endpoint server_;
  asio::ip::udp::socket front_, back_;
  std::optional<asio::ip::udp::endpoint> client_;
  std::atomic<bool> dropping_{false};
  int back_gen_ = 0;
  std::thread thread_;
};

}  // namespace quelt::transport::testing

namespace quelt::transport::testing {

// Polls `pred` every 5 ms until it holds or `limit` passes.
template <class F>
asio::awaitable<bool> eventually(F pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await sleep_for(5ms);
  }
  co_return true;
}

// Starts `co` beside the caller on the caller's executor; `done` turns true when it ends.
// (The executor is fetched in a statement of its own: g++ 12 mishandles a lambda capture of a
// coroutine parameter in an expression that also holds a co_await.)
inline asio::awaitable<void> spawn(asio::awaitable<void> co, std::shared_ptr<bool> done) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<bool> flag = done;
  asio::co_spawn(ex, std::move(co), [flag](std::exception_ptr e) {
    *flag = true;
    if (e) ADD_FAILURE() << "spawned coroutine threw";
  });
}

}  // namespace quelt::transport::testing

// ASSERT_* returns, which a coroutine cannot; these fail the test and leave the coroutine.
#define CO_ASSERT(cond, msg)                                  \
  do {                                                        \
    if (!(cond)) {                                            \
      ADD_FAILURE() << "assertion failed: " #cond " " << msg; \
      co_return;                                              \
    }                                                         \
  } while (0)
