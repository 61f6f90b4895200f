// The page's network services against their plain baselines on loopback, in one run:
//
//   net_bench [streamed MiB = 100] [echo MiB = 256] [page rounds = 4]
//   net_bench whole [requests = 4] [MiB each = 150]
//
// 1. A streamed body: a local server sends an event stream of that many MiB (64 KiB events,
//    chunked coding). It is read through the bodies of `net_fetch` and `net_read` piece by piece
//    (each piece also turned into the Base64 text that the reply carries), and beside it by the
//    `curl` program fetching the same body to /dev/null. Prints both times and the ratio.
// 2. The same stream read by the page of the running shell (headless Chromium) through its own
//    cross-origin `fetch`, as a web application reads it; that many rounds (0: none), the first
//    of which also learns that the origin goes through the shell.
// 3. Socket echo: a local echo server sends back what it gets. Through `NetSockets` a writer task
//    (`net_socket_write` bodies, 64 KiB each) and a reader task (`net_socket_read` bodies) run at
//    the same time; beside it a plain blocking client with one writer and one reader thread.
//    Prints MiB/s of both and the ratio.
//
// 4. (`whole`, run alone so that its figure is its own) Whole bodies: that many `net_fetch` calls
//    at the same time, each for a plain body of that many MiB from a local server, under the
//    program's budget for bodies held in memory. Prints how many completed and how many were
//    refused, and the peak resident memory of the process (VmHWM).
//
// Every reader checks each event's start, number and end. Build it in a release tree (no
// sanitizers) and run it by hand; it is not a test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "base/store_frame.hpp"
#include "bench/net/event_stream.hpp"
#include "bench/net/net_page_bench.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "tests/support/peak_memory.hpp"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "net_bench: %s\n", what.c_str());
  std::exit(1);
}

// Reads a request's head (up to its empty line) and drops it.
void skip_request_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
}

// Serves `connections` requests at the same time, each with a plain body of `mib` MiB.
void serve_whole_bodies(int listener, int connections, std::size_t mib) {
  std::vector<std::thread> served;
  for (int c = 0; c < connections; ++c) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) break;
    served.emplace_back([fd, mib] {
      skip_request_head(fd);
      const std::string response_head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
          std::to_string(mib << 20) + "\r\nConnection: close\r\n\r\n";
      const std::string block(1 << 20, 'w');
      bool ok = bench::send_all(fd, response_head.data(), response_head.size());
      for (std::size_t i = 0; ok && i < mib; ++i)
        ok = bench::send_all(fd, block.data(), block.size());
      ::close(fd);
    });
  }
  for (auto &t : served) t.join();
}

// Echoes every connection until the client ends it.
void serve_echo(int listener, int connections) {
  std::vector<char> buffer(1 << 16);
  for (int c = 0; c < connections; ++c) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !bench::send_all(fd, buffer.data(), static_cast<std::size_t>(n))) break;
    }
    ::close(fd);
  }
}

// The value of a finished task; a task that failed ends the run.
template <class T>
T settled(Result<T> done, const char *what) {
  if (!done.ok()) die(std::string(what) + ": " + done.error());
  if constexpr (!std::is_void_v<T>) return std::move(done).value();
}

// A runtime with its loop on a thread of its own, as the program runs it.
class LoopRuntime {
 public:
  LoopRuntime() : thread_([this] { rt_.run_loop(); }) {}
  ~LoopRuntime() {
    rt_.stop_loop();
    thread_.join();
  }
  async::Runtime &rt() { return rt_; }

 private:
  async::Runtime rt_{async::RuntimeOptions{4, 4}};
  std::thread thread_;
};

struct Streamed {
  std::size_t bytes = 0;
  std::size_t pieces = 0;
};

// Reads the stream through net_fetch and net_read.
Streamed stream_through_net_fetch(LoopRuntime &loop, const std::string &url) {
  auto fetches = std::make_shared<net::NetFetches>(loop.rt());
  const auto request = frame::encode_store_frame(frame::Json{{"id", "bench"},
                                                             {"url", url},
                                                             {"method", "GET"},
                                                             {"headers", frame::Json::array()},
                                                             {"redirect", "follow"}});
  auto done = loop.rt()
                  .spawn([fetches, request]() -> asio::awaitable<Streamed> {
                    auto reply = co_await net::fetch(fetches, request);
                    if (!reply.ok()) die("net_fetch: " + reply.error());
                    auto head = frame::decode_store_frame(*reply);
                    if (!head.ok() || head->header.value("streaming", false) != true)
                      die("net_fetch did not stream the body");
                    Streamed out;
                    std::size_t encoded = 0;
                    for (;;) {
                      auto piece = co_await net::read_fetch(fetches, "bench");
                      if (!piece.ok()) die("net_read: " + piece.error());
                      if (piece->empty()) break;
                      if (!bench::check_stream_piece(piece->data(), piece->size(), out.bytes))
                        die("net_read gave a piece that is not the stream's");
                      out.bytes += piece->size();
                      ++out.pieces;
                      encoded += base64_encode(*piece).size();  // the text that the reply carries
                    }
                    if (encoded < out.bytes) die("the Base64 texts came out short");
                    co_return out;
                  })
                  .wait();
  return settled(std::move(done), "net_fetch task");
}

// Echo through the socket commands: a writer task and a reader task at the same time.
double echo_through_net_sockets(LoopRuntime &loop, std::uint16_t port, std::size_t mib) {
  auto sockets = std::make_shared<net::NetSockets>(loop.rt());
  auto connected =
      loop.rt()
          .spawn([sockets, port] {
            return net::socket_connect(sockets, net::ConnectRequest{"127.0.0.1", port, false});
          })
          .wait();
  auto reply = settled(std::move(connected), "connect task");
  if (!reply.ok()) die("net_socket_connect: " + reply.error());
  const std::string id = (*reply)["id"];
  const std::size_t total = mib << 20;
  const std::string block(65536, 'e');
  const auto start = Clock::now();
  auto writer = loop.rt().spawn([sockets, id, block, total]() -> asio::awaitable<void> {
    for (std::size_t sent = 0; sent < total; sent += block.size()) {
      // The page's frame: the head naming the socket, then the bytes.
      auto body = frame::encode_store_frame(frame::Json{{"id", id}}, as_bytes(block));
      auto done = co_await net::socket_write(sockets, std::move(body));
      if (!done.ok()) die("net_socket_write: " + done.error());
    }
  });
  auto reader = loop.rt().spawn([sockets, id, total]() -> asio::awaitable<void> {
    for (std::size_t got = 0; got < total;) {
      auto piece = co_await net::socket_read(sockets, id);
      if (!piece.ok()) die("net_socket_read: " + piece.error());
      if (piece->empty() || (*piece)[0] != 1) die("the echo ended early");
      got += piece->size() - 1;
    }
  });
  settled(writer.wait(), "writer task");
  settled(reader.wait(), "reader task");
  const double seconds = seconds_since(start);
  (void)loop.rt().spawn([sockets, id] { return net::socket_close(sockets, id); }).wait();
  return static_cast<double>(mib) / seconds;
}

double echo_raw(std::uint16_t port, std::size_t mib) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) die("raw connect");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::size_t total = mib << 20;
  const std::string block(65536, 'e');
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < total; sent += block.size())
      if (!bench::send_all(fd, block.data(), block.size())) die("raw write");
  });
  std::vector<char> buffer(65536);
  for (std::size_t got = 0; got < total;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) die("raw read");
    got += static_cast<std::size_t>(n);
  }
  writer.join();
  const double seconds = seconds_since(start);
  ::close(fd);
  return static_cast<double>(mib) / seconds;
}

}  // namespace

// `requests` whole-body fetches at the same time; prints the outcome and the peak memory.
int whole_bodies(LoopRuntime &loop, int requests, std::size_t mib) {
  bench::Listener http;
  std::thread server(serve_whole_bodies, http.fd, requests, mib);
  const std::string url = "http://127.0.0.1:" + std::to_string(http.port) + "/body";
  auto fetches = std::make_shared<net::NetFetches>(loop.rt());
  std::vector<async::Task<Result<Bytes>>> calls;
  for (int i = 0; i < requests; ++i) {
    const auto request = frame::encode_store_frame(frame::Json{{"id", "w" + std::to_string(i)},
                                                               {"url", url},
                                                               {"method", "GET"},
                                                               {"headers", frame::Json::array()},
                                                               {"redirect", "follow"}});
    calls.push_back(loop.rt().spawn([fetches, request] { return net::fetch(fetches, request); }));
  }
  int completed = 0, refused = 0;
  std::string refusal;
  for (auto &call : calls) {
    auto done = settled(call.wait(), "net_fetch task");
    if (done.ok()) {
      ++completed;
    } else {
      ++refused;
      refusal = done.error();
    }
  }
  server.join();
  std::printf("whole bodies, %d requests of %zu MiB at the same time:\n", requests, mib);
  std::printf("  completed %d, refused %d%s%s\n", completed, refused, refused ? ": " : "",
              refusal.c_str());
  std::printf("  peak resident memory  %ld MiB\n", testing_support::peak_resident_mib());
  return 0;
}

int main(int argc, char **argv) {
  for (const char *name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  if (argc > 1 && std::string(argv[1]) == "whole") {
    LoopRuntime loop;
    return whole_bodies(loop, argc > 2 ? std::atoi(argv[2]) : 4,
                        argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 150);
  }
  const std::size_t stream_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::size_t echo_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const int page_rounds = argc > 3 ? std::atoi(argv[3]) : 4;
  LoopRuntime loop;

  // One warm-up round of each side, then the measured round.
  constexpr int kRounds = 2;
  bench::EventStreamServer http(stream_mib);
  const std::string url = http.url();
  double ours = 0, theirs = 0;
  Streamed streamed;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    streamed = stream_through_net_fetch(loop, url);
    ours = seconds_since(start);
    if (streamed.bytes != (stream_mib << 20))
      die("net_read gave " + std::to_string(streamed.bytes) + " bytes");
    start = Clock::now();
    if (std::system(("curl -s -o /dev/null '" + url + "'").c_str()) != 0) die("curl failed");
    theirs = seconds_since(start);
  }
  std::printf("streamed body, %zu MiB event stream:\n", stream_mib);
  std::printf("  net_fetch + net_read  %8.3f s  %8.1f MiB/s  (%zu pieces, %.1f us each)\n", ours,
              stream_mib / ours, streamed.pieces,
              ours * 1e6 / static_cast<double>(streamed.pieces));
  std::printf("  curl (program)        %8.3f s  %8.1f MiB/s\n", theirs, stream_mib / theirs);
  std::printf("  ratio net / curl      %8.2f\n", ours / theirs);
  std::fflush(stdout);
  if (page_rounds > 0 && !bench::run_stream_page(url, stream_mib, page_rounds))
    die("the streamed body through the page failed");

  bench::Listener echo;
  std::thread echo_server(serve_echo, echo.fd, 2 * kRounds);
  double net_rate = 0, raw_rate = 0;
  for (int round = 0; round < kRounds; ++round) {
    net_rate = echo_through_net_sockets(loop, echo.port, echo_mib);
    raw_rate = echo_raw(echo.port, echo_mib);
  }
  echo_server.join();
  std::printf("socket echo, %zu MiB each way:\n", echo_mib);
  std::printf("  NetSockets            %8.1f MiB/s\n", net_rate);
  std::printf("  raw TCP               %8.1f MiB/s\n", raw_rate);
  std::printf("  ratio net / raw       %8.2f\n", net_rate / raw_rate);
  return 0;
}
