// The QUIC layer against peers that try to exhaust it: many connections sending data nobody
// reads, data cut into one-byte STREAM frames. The hostile peers are endpoints of this layer
// with tests-only sending options.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "test_support.hpp"

// Under AddressSanitizer freed memory is held back (256 MiB by default) before it is reused,
// which would hide what the endpoint itself holds; a small quarantine keeps the memory figures
// about the endpoint.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=4";
}

namespace quelt::transport {
namespace {

using namespace testing;

// Takes every connection and every stream its peers open and reads none of them, as a page
// that listens but never accepts. Counts the handshakes it saw complete in `established`,
// when given. Ends when the endpoint closes.
asio::awaitable<void> take_and_hold(Endpoint ep, std::shared_ptr<std::vector<BiStream>> held,
                                    std::shared_ptr<size_t> established = nullptr) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto in = co_await ep.accept();
    if (!in) co_return;
    auto connecting = in->accept();
    if (!connecting) continue;
    asio::co_spawn(
        ex,
        [](Connecting c, std::shared_ptr<std::vector<BiStream>> out,
           std::shared_ptr<size_t> count) -> asio::awaitable<void> {
          auto conn = co_await c.handshake();
          if (!conn) co_return;
          if (count) ++*count;
          for (;;) {
            auto bi = co_await conn->accept_bi();
            if (!bi) co_return;
            out->push_back(std::move(*bi));
          }
        }(std::move(*connecting), held, established),
        asio::detached);
  }
}

// The peak resident memory of this process (VmHWM) in KiB; 0 when it cannot be read.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// An endpoint in a process of its own that takes every connection and stream and reads
// nothing, so that its memory is measured apart from the peers that attack it. Made before
// this process starts any thread (fork() copies only the calling one).
class VictimProcess {
 public:
  explicit VictimProcess(EndpointOptions options) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      serve(std::move(options), up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    from_ = up[0];
    to_ = down[1];
    std::array<uint8_t, 34> hello{};
    if (!read_all(from_, hello.data(), hello.size()))
      throw std::runtime_error("the victim process did not start");
    std::array<uint8_t, 32> key{};
    std::copy_n(hello.begin(), 32, key.begin());
    addr_.id = EndpointId(key);
    addr_.direct.emplace_back(asio::ip::make_address("127.0.0.1"),
                              static_cast<uint16_t>(hello[32] << 8 | hello[33]));
  }
  ~VictimProcess() {
    ::close(to_);  // the victim ends when its end of the pipe closes
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }
  const EndpointAddr &addr() const { return addr_; }
  // The victim's peak memory so far, in KiB.
  long peak() {
    long kib = 0;
    if (::write(to_, "p", 1) != 1 ||
        !read_all(from_, reinterpret_cast<uint8_t *>(&kib), sizeof kib))
      return -1;
    return kib;
  }

 private:
  static bool read_all(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  [[noreturn]] static void serve(EndpointOptions options, int up, int down) {
    auto ep = Endpoint::bind(std::move(options));
    if (!ep) ::_exit(2);
    asio::io_context io;
    auto held = std::make_shared<std::vector<BiStream>>();
    asio::co_spawn(io, take_and_hold(*ep, held), asio::detached);
    std::thread runner([&io] {
      auto work = asio::make_work_guard(io);
      io.run();
    });
    std::array<uint8_t, 34> hello{};
    const EndpointId id = ep->id();
    const auto &key = id.bytes();
    std::copy(key.begin(), key.end(), hello.begin());
    const uint16_t port = ep->bound_sockets()[0].port();
    hello[32] = static_cast<uint8_t>(port >> 8);
    hello[33] = static_cast<uint8_t>(port);
    if (::write(up, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) ::_exit(3);
    char c;
    while (::read(down, &c, 1) == 1) {
      const long kib = peak_kib();
      if (::write(up, &kib, sizeof kib) != sizeof kib) break;
    }
    ::_exit(0);  // no clean-up: the test process ends what is left
  }

  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
  EndpointAddr addr_;
};

// Data after a gap waits in the transport's reassembly buffers, where no reader can take it:
// 100 connections x 16 streams whose first bytes never arrive, each stream filled to its
// window (100 MiB offered). The victim's memory stays within its unread-data bound, and it
// still takes honest dials.
TEST(HostilePeer, DataAfterAGapStaysWithinTheUnreadBound) {
  constexpr size_t kLimit = 8u << 20;
  auto vo = loopback_options(1);
  vo.max_unread_bytes = kLimit;
  VictimProcess victim(vo);
  // Four attacking endpoints (one peer may hold only a share of the connections).
  std::vector<Endpoint> attackers;
  for (uint8_t seed = 4; seed < 8; ++seed) {
    auto ao = loopback_options(seed);
    ao.omit_stream_starts = true;
    attackers.push_back(bind_or_fail(ao));
  }
  Endpoint honest = bind_or_fail(loopback_options(3));
  const long before = victim.peak();
  ASSERT_GT(before, 0);
  run(
      [&]() -> asio::awaitable<void> {
        const std::vector<uint8_t> window(64u << 10, 0x5a);
        std::vector<Connection> conns;
        std::vector<BiStream> streams;
        for (int i = 0; i < 100; ++i) {
          auto c = co_await attackers[i % 4].connect(victim.addr(), "test/1", 30s);
          CO_ASSERT(c, "connection " << i << ": " << c.error());
          for (int k = 0; k < 16; ++k) {
            auto bi = co_await c->open_bi();
            CO_ASSERT(bi, bi.error());
            auto n = co_await bi->send.write(window);
            CO_ASSERT(n, n.error());
            streams.push_back(std::move(*bi));
          }
          conns.push_back(std::move(*c));
        }
        // The peak levels off once the victim holds what it accepts: wait for 2 s in which it
        // grows by less than 128 KiB per quarter second (at most 60 s).
        long peak = victim.peak();
        for (int polls = 0, level = 0; polls < 240 && level < 8; ++polls) {
          co_await sleep_for(250ms);
          const long now = victim.peak();
          level = now - peak < 128 ? level + 1 : 0;
          peak = std::max(peak, now);
        }
        std::cout << "victim peak memory: " << before / 1024 << " MiB before, " << peak / 1024
                  << " MiB under the attack\n";
        // The bound, plus the state of the 100 connections and 1,600 streams themselves (as
        // the sanitizer build lays it out) and the windows' floor. Without the bound the
        // victim holds over 100 MiB.
        EXPECT_LE(peak - before, static_cast<long>(kLimit / 1024) + 48 * 1024);
        // The victim still takes honest dials.
        auto h = co_await honest.connect(victim.addr(), "test/1", 30s);
        CO_ASSERT(h, "honest dial: " << h.error());
      }(),
      120s);
}

TEST(HostilePeer, UnreadDataOfTwoHundredConnectionsStaysUnderTheEndpointLimit) {
  constexpr size_t kLimit = 2u << 20;
  auto so = loopback_options(1);
  so.max_unread_bytes = kLimit;
  Endpoint server = bind_or_fail(so);
  // Four peers at four addresses (one peer, and one address, may hold only a share of the
  // connections).
  std::vector<Endpoint> clients;
  for (uint8_t k = 0; k < 4; ++k) {
    auto o = loopback_options(static_cast<uint8_t>(4 + k));
    o.bind_v4 = asio::ip::make_address("127.0.0." + std::to_string(2 + k));
    clients.push_back(bind_or_fail(o));
  }
  auto held = std::make_shared<std::vector<BiStream>>();
  run(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, take_and_hold(server, held), asio::detached);
        // 200 connections, two streams each, 128 KiB per stream: 50 MiB offered.
        const std::vector<uint8_t> chunk(128u << 10, 0x5a);
        std::vector<Connection> conns;
        std::vector<BiStream> streams;
        for (int i = 0; i < 200; ++i) {
          auto c = co_await clients[i % 4].connect(addr_of(server), "test/1", 30s);
          CO_ASSERT(c, "connection " << i << ": " << c.error());
          for (int k = 0; k < 2; ++k) {
            auto bi = co_await c->open_bi();
            CO_ASSERT(bi, bi.error());
            auto n = co_await bi->send.write(chunk);
            CO_ASSERT(n && *n == chunk.size(), "");
            streams.push_back(std::move(*bi));
          }
          conns.push_back(std::move(*c));
        }
        // The data levels off at the limit (streams beyond it refused) or below it (the
        // connections' windows, reserved from the same bound, hold the rest back): wait for
        // a second without growth (at most 30 s).
        size_t peak = server.unread_bytes_peak();
        for (int polls = 0, level = 0; polls < 300 && level < 10; ++polls) {
          co_await sleep_for(100ms);
          level = server.unread_bytes_peak() == peak ? level + 1 : 0;
          peak = server.unread_bytes_peak();
        }
        EXPECT_GE(peak, kLimit / 2);
        EXPECT_LE(server.unread_bytes_peak(), kLimit + (1u << 20));
        EXPECT_LE(server.unread_bytes(), kLimit + (1u << 20));

        // When the limit was reached, streams nobody read were refused beyond it: refused
        // when they opened, or stopped when their data came. A kept stream holds at least
        // what the smallest connection window lets through (16 KiB), so of 400 streams at
        // most (limit + margin) / 16 KiB are kept.
        if (peak >= kLimit) {
          size_t refused = streams.size() - held->size();
          for (auto &bi : *held) {
            std::array<uint8_t, 1> one{};
            auto got = co_await bi.recv.read(one);
            if (!got && got.error().starts_with("stream refused")) ++refused;
          }
          EXPECT_GE(refused, streams.size() - (kLimit + (1u << 20)) / (16u << 10));
        }
        co_await server.close();
      }(),
      100s);
}

TEST(HostilePeer, OneByteStreamFramesCostTheirBytesAndReadInOnePass) {
  auto co = loopback_options(2);
  co.max_stream_frame_payload = 1;  // every STREAM frame carries one byte
  Endpoint server = bind_or_fail(loopback_options(1)), client = bind_or_fail(co);
  // 12,000 frames of one byte each behind a four-byte length: 60,000 bytes, inside the first
  // window of a stream that nobody reads yet.
  constexpr size_t kFrames = 12000;
  std::vector<uint8_t> wire;
  for (size_t i = 0; i < kFrames; ++i) {
    const uint8_t prefix[] = {0, 0, 0, 1, static_cast<uint8_t>(i * 7)};
    wire.insert(wire.end(), std::begin(prefix), std::end(prefix));
  }
  run(
      [&]() -> asio::awaitable<void> {
        auto c = co_await client.connect(addr_of(server), "test/1", 30s);
        CO_ASSERT(c, c.error());
        auto bi = co_await c->open_bi();
        CO_ASSERT(bi, bi.error());
        auto wrote = co_await bi->send.write_all(wire);
        CO_ASSERT(wrote, wrote.error());
        CO_ASSERT(co_await bi->send.finish(), "");

        auto in = co_await server.accept();
        CO_ASSERT(in, "");
        auto connecting = in->accept();
        CO_ASSERT(connecting, "");
        auto conn = co_await connecting->handshake();
        CO_ASSERT(conn, conn.error());
        auto taken = co_await conn->accept_bi();
        CO_ASSERT(taken, taken.error());
        const bool all_in =
            co_await eventually([&] { return server.unread_bytes() >= wire.size(); }, 30s);
        CO_ASSERT(all_in, "buffered " << server.unread_bytes());
        // Memory follows the bytes, not the 60,000 frames they came in.
        EXPECT_LE(server.unread_bytes(), 2 * wire.size());

        for (size_t i = 0; i < kFrames; ++i) {
          std::array<uint8_t, 5> frame{};
          auto got = co_await read_exact(taken->recv, frame);
          CO_ASSERT(got && *got, "frame " << i);
          CO_ASSERT(frame[3] == 1 && frame[4] == static_cast<uint8_t>(i * 7), "frame " << i);
        }
        std::array<uint8_t, 1> end{};
        auto last = co_await taken->recv.read(end);
        CO_ASSERT(last, last.error());
        EXPECT_FALSE(*last);
        // Read out, the buffer keeps at most 64 KiB for the next bytes.
        EXPECT_LE(server.unread_bytes(), 64u << 10);
      }(),
      60s);
}

// A peer known at an address where nothing answers and at its real one, given directly (a
// ticket) or by an address lookup (LAN hints, multicast DNS): the dial reaches it.
TEST(UnluckyNetwork, ADialWhoseFirstAddressIsDeadConnects) {
  struct Fixed : AddressLookup {
    EndpointAddr addr;
    std::vector<LookupRecord> resolve(const EndpointId &id) override {
      if (id == addr.id) return {{addr, "test"}};
      return {};
    }
  };
  for (const bool by_lookup : {false, true}) {
    SCOPED_TRACE(by_lookup ? "by lookup" : "direct");
    Endpoint server = bind_or_fail(loopback_options(1)), client = bind_or_fail(loopback_options(2));
    // A socket that never reads: packets to it vanish.
    asio::io_context io;
    asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    EndpointAddr both{
        server.id(), std::nullopt, {silent.local_endpoint(), addr_of(server).direct[0]}};
    EndpointAddr target = both;
    if (by_lookup) {
      auto lookup = std::make_shared<Fixed>();
      lookup->addr = both;
      auto set = client.address_lookup();
      ASSERT_TRUE(set.ok());
      (*set)->add(lookup);
      target.direct.clear();
    }
    run(
        [&]() -> asio::awaitable<void> {
          auto c = co_await client.connect(target, "test/1", 30s);
          CO_ASSERT(c, c.error());
          EXPECT_EQ(c->remote_id(), server.id());
        }(),
        60s);
  }
}

// A UDP relay on a thread of its own: diallers reach it at 127.0.0.1, and it speaks to the
// server from `sources` loopback addresses (127.0.0.2 on). What it passes on is up to the
// subclass, which starts its loops, then calls start(), and calls stop() when destroyed.
class Relay {
 public:
  Relay(asio::ip::udp::endpoint server, int sources)
      : server_(server), front_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    for (int i = 0; i < sources; ++i)
      back_.emplace_back(io_, asio::ip::udp::endpoint(
                                  asio::ip::address_v4(0x7f000002u + static_cast<uint32_t>(i)), 0));
  }
  virtual ~Relay() { stop(); }
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }

 protected:
  void start() {
    thread_ = std::thread([this] { io_.run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    io_.stop();
    thread_.join();
  }

  asio::io_context io_;
  asio::ip::udp::endpoint server_;
  asio::ip::udp::socket front_;
  std::vector<asio::ip::udp::socket> back_;
  std::thread thread_;
};

// Forwards what a dialler sends to the server from its addresses in turn (one after the other
// per packet) and drops every answer: each dial stays half-open at the server, as when an
// attacker abandons its dials after the first packet.
class OneWayRelay : public Relay {
 public:
  OneWayRelay(asio::ip::udp::endpoint server, int sources) : Relay(server, sources) {
    asio::co_spawn(io_, loop(), asio::detached);
    start();
  }
  ~OneWayRelay() override { stop(); }

 private:
  asio::awaitable<void> loop() {
    std::vector<uint8_t> buf(65536);
    for (size_t n = 0;; ++n) {
      asio::ip::udp::endpoint from;
      const auto got = co_await receive_datagram(front_, buf, from);
      if (!got) co_return;
      asio::error_code ec;
      back_[n % back_.size()].send_to(asio::buffer(buf.data(), *got), server_, 0, ec);
    }
  }
};

// A server that takes every connection and stream and reads none, a flooder that reaches it
// through relay `R` from `sources` addresses, and an honest endpoint that dials it directly.
template <class R>
struct Flood {
  Flood(EndpointOptions server_options, int sources)
      : server(bind_or_fail(std::move(server_options))),
        relay(server.bound_sockets()[0], sources) {}
  // Starts taking and holding on the caller's executor.
  asio::awaitable<void> hold() {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, take_and_hold(server, held), asio::detached);
  }
  EndpointAddr via_relay() const { return {server.id(), std::nullopt, {relay.address()}}; }

  Endpoint server, flooder = bind_or_fail(loopback_options(2)),
                   honest = bind_or_fail(loopback_options(3));
  R relay;
  std::shared_ptr<std::vector<BiStream>> held = std::make_shared<std::vector<BiStream>>();
};

// 200 dials abandoned after their first packets, from one address and from eight, while
// honest peers dial: every honest dial completes.
TEST(HostilePeer, HonestDialsSucceedDuringAHalfOpenFlood) {
  for (const int sources : {1, 8}) {
    SCOPED_TRACE(std::to_string(sources) + " flooding addresses");
    auto so = loopback_options(1);
    so.max_inbound_connections = 64;
    Flood<OneWayRelay> f(so, sources);
    run(
        [&]() -> asio::awaitable<void> {
          co_await f.hold();
          auto ex = co_await asio::this_coro::executor;
          for (int i = 0; i < 200; ++i)
            asio::co_spawn(
                ex,
                [](Endpoint ep, EndpointAddr to) -> asio::awaitable<void> {
                  (void)co_await ep.connect(to, "test/1", 3s);
                }(f.flooder, f.via_relay()),
                asio::detached);
          co_await sleep_for(300ms);
          for (int i = 0; i < 5; ++i) {
            auto c = co_await f.honest.connect(addr_of(f.server), "test/1", 30s);
            CO_ASSERT(c, "honest dial " << i << ": " << c.error());
          }
          co_await f.server.close();
        }(),
        100s);
  }
}

// Forwards what a dialler sends to the server, each dial (told apart by the connection id the
// dialler chose) from one of `sources` loopback addresses, and passes back only Retry
// packets: every dial proves its address by answering the Retry, then hears nothing more and
// stalls at the server, as an attacker that abandons its validated handshakes.
class RetryAnsweringRelay : public Relay {
 public:
  RetryAnsweringRelay(asio::ip::udp::endpoint server, int sources) : Relay(server, sources) {
    asio::co_spawn(io_, forward(), asio::detached);
    for (auto &b : back_) asio::co_spawn(io_, pass_retries(b), asio::detached);
    start();
  }
  ~RetryAnsweringRelay() override { stop(); }
  size_t retries() const { return retries_.load(); }

 private:
  asio::awaitable<void> forward() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      const auto received = co_await receive_datagram(front_, buf, from);
      if (!received) co_return;
      const size_t got = *received;
      dialler_ = from;
      // Long header: flags, version, destination id (length first), source id (likewise).
      if (got < 7 || !(buf[0] & 0x80) || size_t{7} + buf[5] > got) continue;
      const size_t scid_at = 6 + buf[5] + 1;
      const size_t scid_len = buf[6 + buf[5]];
      if (scid_at + scid_len > got) continue;
      const std::string dial(reinterpret_cast<const char *>(buf.data()) + scid_at, scid_len);
      const size_t source =
          sources_.try_emplace(dial, sources_.size() % back_.size()).first->second;
      asio::error_code ec;
      back_[source].send_to(asio::buffer(buf.data(), got), server_, 0, ec);
    }
  }
  asio::awaitable<void> pass_retries(asio::ip::udp::socket &sock) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      const auto received = co_await receive_datagram(sock, buf, from);
      if (!received) co_return;
      const size_t got = *received;
      const bool retry = got > 0 && (buf[0] & 0x80) && (buf[0] & 0x30) == 0x30;
      if (!retry || !dialler_) continue;
      ++retries_;
      asio::error_code ec;
      front_.send_to(asio::buffer(buf.data(), got), *dialler_, 0, ec);
    }
  }

  std::optional<asio::ip::udp::endpoint> dialler_;
  std::map<std::string, size_t> sources_;
  std::atomic<size_t> retries_{0};
};

// 300 dials at a time answer the Retry from 16 and from 32 addresses and then stall, each
// holding a handshake slot until its time limit: honest dials still complete.
TEST(HostilePeer, HonestDialsSucceedWhileValidatedHandshakesStall) {
  for (const int sources : {16, 32}) {
    SCOPED_TRACE(std::to_string(sources) + " flooding addresses");
    Flood<RetryAnsweringRelay> f(loopback_options(1), sources);
    run(
        [&]() -> asio::awaitable<void> {
          co_await f.hold();
          auto flooding = std::make_shared<bool>(true);
          std::vector<std::shared_ptr<bool>> done;
          for (int i = 0; i < 300; ++i) {
            done.push_back(std::make_shared<bool>(false));
            co_await spawn(
                [](Endpoint ep, EndpointAddr to,
                   std::shared_ptr<bool> on) -> asio::awaitable<void> {
                  while (*on) (void)co_await ep.connect(to, "test/1", 4s);
                }(f.flooder, f.via_relay(), flooding),
                done.back());
          }
          // Every handshake slot is taken once well over 256 dials answered a Retry.
          const bool flooded = co_await eventually([&] { return f.relay.retries() >= 400; }, 60s);
          CO_ASSERT(flooded, "only " << f.relay.retries() << " Retry packets reached the flooder");
          for (int i = 0; i < 3; ++i) {
            const auto started = std::chrono::steady_clock::now();
            auto c = co_await f.honest.connect(addr_of(f.server), "test/1", 20s);
            CO_ASSERT(c, "honest dial " << i << ": " << c.error());
            std::cout << sources << " sources, honest dial " << i << ": "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count()
                      << " ms\n";
          }
          *flooding = false;
          const bool ended = co_await eventually(
              [&] { return std::all_of(done.begin(), done.end(), [](auto &d) { return *d; }); },
              30s);
          EXPECT_TRUE(ended) << "the flooding dials did not end";
          co_await f.server.close();
        }(),
        150s);
  }
}

inline EndpointOptions options_at(uint8_t seed, const char *address) {
  auto o = loopback_options(seed);
  o.bind_v4 = asio::ip::make_address(address);
  return o;
}

// Connections that have not ended: counted up by add(), down when each one ends.
struct LiveCount {
  std::shared_ptr<size_t> n = std::make_shared<size_t>(0);
  asio::awaitable<void> add(Connection c) {
    ++*n;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [](Connection conn, std::shared_ptr<size_t> count) -> asio::awaitable<void> {
          (void)co_await conn.closed();
          --*count;
        }(std::move(c), n),
        asio::detached);
  }
};

// One endpoint dials 1,030 times from one address, keeping every connection it gets: it holds
// a share of the slots, and honest peers still connect. The held connections carry no streams,
// so they would end after the idle timeout; it is longer than the dialling takes on a busy
// machine.
TEST(HostilePeer, OnePeerDiallingAThousandTimesLeavesSlotsForOthers) {
  auto server_options = loopback_options(1);
  server_options.idle_timeout = 300s;
  auto hog_options = options_at(2, "127.0.0.2");
  hog_options.idle_timeout = server_options.idle_timeout;
  Endpoint server = bind_or_fail(server_options), hog = bind_or_fail(hog_options),
           honest = bind_or_fail(loopback_options(3));
  auto held = std::make_shared<std::vector<BiStream>>();
  run(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, take_and_hold(server, held), asio::detached);
        // 32 dials at a time; the connections stay open until the test ends.
        LiveCount live;
        auto connected = std::make_shared<size_t>(0);
        auto next = std::make_shared<int>(0);
        std::vector<std::shared_ptr<bool>> done;
        for (int w = 0; w < 32; ++w) {
          done.push_back(std::make_shared<bool>(false));
          co_await spawn(
              [](Endpoint ep, EndpointAddr to, LiveCount out, std::shared_ptr<size_t> ok,
                 std::shared_ptr<int> n) -> asio::awaitable<void> {
                while ((*n)++ < 1030) {
                  auto c = co_await ep.connect(to, "test/1", 30s);
                  if (!c) continue;
                  ++*ok;
                  co_await out.add(std::move(*c));
                }
              }(hog, addr_of(server), live, connected, next),
              done.back());
        }
        const bool dialled = co_await eventually(
            [&] { return std::all_of(done.begin(), done.end(), [](auto &d) { return *d; }); }, 90s);
        CO_ASSERT(dialled, "the 1,030 dials did not end; " << *next << " started");
        // A connection refused after its handshake completed at the dialler is closed a
        // round trip later.
        const bool shared = co_await eventually([&] { return *live.n <= 1024u / 8; }, 30s);
        EXPECT_TRUE(shared) << *live.n << " of " << *connected << " connections stayed";
        EXPECT_GT(*live.n, 0u);
        for (int i = 0; i < 5; ++i) {
          const auto started = std::chrono::steady_clock::now();
          auto c = co_await honest.connect(addr_of(server), "test/1", 30s);
          CO_ASSERT(c, "honest dial " << i << ": " << c.error());
          std::cout << "honest dial " << i << ": "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count()
                    << " ms\n";
        }
        co_await server.close();
      }(),
      150s);
}

// Peers from eight addresses fill every slot with connections that carry nothing: an honest
// dial makes room by closing one of them, and a connection whose stream was accepted is never
// the one to go.
TEST(HostilePeer, IdleConnectionsGiveWayWhenSlotsRunShort) {
  // Idle connections send nothing; they must outlive the test on a slow machine.
  auto so = loopback_options(1);
  so.max_inbound_connections = 16;
  so.idle_timeout = 300s;
  Endpoint server = bind_or_fail(so), honest = bind_or_fail(loopback_options(3));
  std::vector<Endpoint> hogs;
  auto held = std::make_shared<std::vector<BiStream>>();
  auto established = std::make_shared<size_t>(0);
  run(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, take_and_hold(server, held, established), asio::detached);
        // Each round: eight new peers, one per address, dial twice each. A dial returns once
        // the dialler's side of the handshake is done; the server's side completes when the
        // dialler's last flight arrives, which pacing may hold back for many milliseconds.
        // Each dial waits for that, so these are slots of open connections, never the few
        // slots of handshakes in progress.
        LiveCount idle;
        size_t dialled = 0;
        std::string failures;
        auto fill = [&](uint8_t seed) -> asio::awaitable<bool> {
          for (int i = 0; i < 8; ++i) {
            auto o = options_at(static_cast<uint8_t>(seed + i),
                                ("127.0.0." + std::to_string(2 + i)).c_str());
            o.idle_timeout = so.idle_timeout;
            hogs.push_back(bind_or_fail(std::move(o)));
            for (int k = 0; k < 2; ++k) {
              auto c = co_await hogs.back().connect(addr_of(server), "test/1", 30s);
              if (!c) {
                failures += c.error() + "; ";
                continue;
              }
              ++dialled;
              co_await idle.add(std::move(*c));
              if (!co_await eventually([&] { return *established >= dialled; }, 30s)) {
                failures += "the server did not finish handshake " + std::to_string(dialled);
                co_return false;
              }
            }
          }
          co_return true;
        };
        const bool filled = co_await fill(10);
        CO_ASSERT(filled && *idle.n == 16,
                  "the hogs hold " << *idle.n << " connections; " << failures);
        auto c = co_await honest.connect(addr_of(server), "test/1", 30s);
        CO_ASSERT(c, "honest dial: " << c.error());
        auto bi = co_await c->open_bi();
        CO_ASSERT(bi, bi.error());
        const std::vector<uint8_t> hello{'h', 'i'};
        CO_ASSERT(co_await bi->send.write_all(hello), "");
        const bool accepted = co_await eventually([&] { return !held->empty(); }, 30s);
        CO_ASSERT(accepted, "the honest stream was not accepted");

        // New peers dial: each new connection takes the slot of an idle one, and the slots stay
        // full.
        auto honest_open = std::make_shared<bool>(true);
        asio::co_spawn(
            ex,
            [](Connection conn, std::shared_ptr<bool> open) -> asio::awaitable<void> {
              (void)co_await conn.closed();
              *open = false;
            }(*c, honest_open),
            asio::detached);
        ++dialled;
        const bool refilled = co_await fill(20);
        CO_ASSERT(refilled, failures);
        const bool settled = co_await eventually([&] { return *idle.n == 15; }, 30s);
        EXPECT_TRUE(settled) << *idle.n << " hog connections live";
        EXPECT_TRUE(*honest_open);
        std::array<uint8_t, 2> got{};
        auto read = co_await read_exact((*held)[0].recv, got);
        CO_ASSERT(read && *read, "");
        EXPECT_EQ(got[0], 'h');
        co_await server.close();
      }(),
      120s);
}
}  // namespace
}  // namespace quelt::transport
