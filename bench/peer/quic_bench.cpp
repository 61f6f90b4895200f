/*
 * Measures QUIC between two endpoints of one process over loopback: the server runs on its own
 * thread and io_context, the client on the caller's. The client first times handshakes on
 * short-lived connections, then opens one stream on a fresh connection and sends it a
 * length-prefixed frame per round, waiting for a one-byte answer before the next. Per-thread CPU
 * counters read before and after those rounds give the CPU cost of a round. The client coroutine
 * must finish before the server endpoint is closed, and the server thread is joined last.
 */
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "benches.hpp"
#include "transport/endpoint.hpp"

namespace quelt::bench {

using namespace quelt::transport;
using namespace std::chrono_literals;

namespace {
// The seed fills the whole secret key, so different seeds give the two endpoints different keys.
// With the IPv6 bind address cleared, only the loopback IPv4 one is asked for.
EndpointOptions options(uint8_t seed) {
  std::array<uint8_t, 32> k{};
  k.fill(seed);
  EndpointOptions o;
  o.secret_key = SecretKey(k);
  o.alpns = {"bench/1"};
  o.bind_v4 = asio::ip::make_address("127.0.0.1");
  o.bind_v6.reset();
  return o;
}

// CPU time of each thread of this process so far (scheduler statistics, nanoseconds).
std::map<std::string, uint64_t> thread_cpu_ns() {
  std::map<std::string, uint64_t> out;
  std::error_code ec;
  for (const auto &t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    uint64_t ns = 0;
    // A thread may end between the directory listing and the read; its file then yields no number
    // and the thread is left out.
    if (in >> ns) out[t.path().filename().string()] = ns;
  }
  return out;
}

// One read may return fewer bytes than asked for, so it loops until n have arrived. An error and
// an empty result both give false, so callers can't tell a finished stream from a broken one.
asio::awaitable<bool> read_exact(RecvStream &r, uint8_t *p, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto k = co_await r.read(std::span<uint8_t>(p + got, n - got));
    if (!k || !*k) co_return false;
    got += **k;
  }
  co_return true;
}

// Each stream: read 4-byte-length frames, answer each with one byte.
asio::awaitable<void> serve_connection(Connection c) {
  // Streams are served one after another: the next is accepted only when the current one ends or
  // fails.
  for (;;) {
    auto bi = co_await c.accept_bi();
    if (!bi) co_return;
    std::vector<uint8_t> body(kFrameBytes);
    uint8_t head[4];
    while (co_await read_exact(bi->recv, head, 4)) {
      // Big-endian length: the bytes 0, 16, 0, 0 give 1048576. A length equal to the buffer size
      // still fits.
      const size_t n =
          size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
      if (n > body.size() || !co_await read_exact(bi->recv, body.data(), n)) break;
      const uint8_t ack = 1;
      if (!co_await bi->send.write_all(std::span<const uint8_t>(&ack, 1))) break;
    }
  }
}

asio::awaitable<void> serve(Endpoint ep) {
  while (auto in = co_await ep.accept()) {
    auto connecting = in->accept();
    if (!connecting) continue;
    auto c = co_await connecting->handshake();
    if (!c) continue;
    auto ex = co_await asio::this_coro::executor;
    // The connection is passed by value, so the detached coroutine owns its copy while this loop
    // goes on to the next handshake.
    asio::co_spawn(ex, serve_connection(*c), asio::detached);
  }
}

asio::awaitable<QuicResult> client(Endpoint ep, EndpointAddr server, int handshakes, int rounds) {
  QuicResult out;
  std::vector<double> ms;
  for (int i = 0; i < handshakes; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto c = co_await ep.connect(server, "bench/1", 5s);
    const auto t1 = std::chrono::steady_clock::now();
    if (!c) {
      std::fprintf(stderr, "handshake failed: %s\n", c.error().c_str());
      co_return out;
    }
    // Only connect lies between the two clock readings; closing the connection isn't counted.
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    c->close(0, "done");
  }
  std::sort(ms.begin(), ms.end());
  out.handshake_median_ms = median(ms);
  // Needs the sorted order from above. With 100 samples it reads index 90, with 10 samples index
  // 9, the largest.
  out.handshake_p90_ms = ms.empty() ? 0 : ms[ms.size() * 9 / 10];

  auto c = co_await ep.connect(server, "bench/1", 5s);
  // From here on an early return still delivers the handshake figures already stored in out.
  if (!c) co_return out;
  auto bi = co_await c->open_bi();
  if (!bi) co_return out;
  std::vector<uint8_t> frame(kFrameBytes + 4);
  // Takes bits 24 to 31 of each product, so neighbouring bytes differ: i = 4 gives 120, i = 5
  // gives 23. The first four bytes are left for the length.
  for (size_t i = 4; i < frame.size(); ++i)
    frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  frame[0] = static_cast<uint8_t>(kFrameBytes >> 24);
  frame[1] = static_cast<uint8_t>(kFrameBytes >> 16);
  frame[2] = static_cast<uint8_t>(kFrameBytes >> 8);
  frame[3] = static_cast<uint8_t>(kFrameBytes);
  std::vector<double> rates;
  const auto cpu_before = thread_cpu_ns();
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t ack = 0;
    if (auto w = co_await bi->send.write_all(frame); !w) {
      std::fprintf(stderr, "round %d: write failed: %s\n", r, w.error().c_str());
      break;
    }
    // The server answers only after reading the whole body, so the time covers delivery and not
    // just handing the frame to the send side.
    if (!co_await read_exact(bi->recv, &ack, 1)) {
      std::fprintf(stderr, "round %d: no answer\n", r);
      break;
    }
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(kFrameBytes / sec / 1e6);
  }
  out.throughput_mb_s = median(rates);
  for (const auto &[tid, ns] : thread_cpu_ns()) {
    const auto it = cpu_before.find(tid);
    // A thread that was absent before the rounds counts from zero. One that gained 400 ms over 20
    // rounds is reported as 20 ms per round; those below 1 ms are dropped.
    const double ms = (ns - (it == cpu_before.end() ? 0 : it->second)) / 1e6 / rounds;
    if (ms >= 1 && !rates.empty()) out.thread_cpu_ms.push_back(ms);
  }
  // Reverse iterators make the order descending, busiest thread first.
  std::sort(out.thread_cpu_ms.rbegin(), out.thread_cpu_ms.rend());
  c->close(0, "done");
  co_return out;
}
}  // namespace

QuicResult run_quic(int handshakes, int rounds) {
  auto s = Endpoint::bind(options(1));
  auto c = Endpoint::bind(options(2));
  if (!s || !c) {
    std::fprintf(stderr, "bind failed\n");
    return {};
  }
  asio::io_context server_io, client_io;
  // Spawned before the thread starts, because run() returns at once when its context has no work.
  asio::co_spawn(server_io, serve(*s), asio::detached);
  std::thread server_thread([&] { server_io.run(); });
  QuicResult result;
  asio::co_spawn(
      client_io,
      client(*c, EndpointAddr{s->id(), std::nullopt, s->bound_sockets()}, handshakes, rounds),
      [&](std::exception_ptr, QuicResult r) { result = r; });
  // Returns once the client coroutine has finished and its handler has stored the result.
  client_io.run();
  asio::co_spawn(server_io, s->close(), asio::detached);
  // The join waits until server_io has no work left, so serve and its connections must have ended
  // by then.
  server_thread.join();
  return result;
}

}  // namespace quelt::bench
