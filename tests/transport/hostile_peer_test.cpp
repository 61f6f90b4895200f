// The QUIC layer against peers that try to exhaust it: many connections sending data nobody
// reads, data cut into one-byte STREAM frames. The hostile peers are endpoints of this layer
// with tests-only sending options.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quelt::transport {
namespace {

using namespace testing;

// Takes every connection and every stream its peers open and reads none of them, as a page
// that listens but never accepts. Ends when the endpoint closes.
asio::awaitable<void> take_and_hold(Endpoint ep, std::shared_ptr<std::vector<BiStream>> held) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto in = co_await ep.accept();
    if (!in) co_return;
    auto connecting = in->accept();
    if (!connecting) continue;
    asio::co_spawn(
        ex,
        [](Connecting c, std::shared_ptr<std::vector<BiStream>> out) -> asio::awaitable<void> {
          auto conn = co_await c.handshake();
          if (!conn) co_return;
          for (;;) {
            auto bi = co_await conn->accept_bi();
            if (!bi) co_return;
            out->push_back(std::move(*bi));
          }
        }(std::move(*connecting), held),
        asio::detached);
  }
}

TEST(HostilePeer, UnreadDataOfTwoHundredConnectionsStaysUnderTheEndpointLimit) {
  constexpr size_t kLimit = 2u << 20;
  auto so = loopback_options(1);
  so.max_unread_bytes = kLimit;
  Endpoint server = bind_or_fail(so), client = bind_or_fail(loopback_options(2));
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
          auto c = co_await client.connect(addr_of(server), "test/1", 30s);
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
        // The data reached the limit; what keeps arriving after it only adds to the peak.
        const bool reached =
            co_await eventually([&] { return server.unread_bytes_peak() >= kLimit; }, 30s);
        CO_ASSERT(reached, "unread bytes peaked at " << server.unread_bytes_peak());
        co_await sleep_for(300ms);
        EXPECT_LE(server.unread_bytes_peak(), kLimit + (1u << 20));
        EXPECT_LE(server.unread_bytes(), kLimit + (1u << 20));

        // Streams nobody read were refused beyond the limit: refused when they opened, or
        // stopped when their data came. Of 400 streams of 64 KiB (their first window), at
        // most (limit + margin) / 64 KiB are kept.
        size_t refused = streams.size() - held->size();
        for (auto &bi : *held) {
          std::array<uint8_t, 1> one{};
          auto got = co_await bi.recv.read(one);
          if (!got && got.error().starts_with("stream refused")) ++refused;
        }
        EXPECT_GE(refused, streams.size() - (kLimit + (1u << 20)) / (64u << 10));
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

// Forwards what a dialler sends to the server from `sources` loopback addresses in turn (one
// after the other per packet) and drops every answer: each dial stays half-open at the
// server, as when an attacker abandons its dials after the first packet.
class OneWayRelay {
 public:
  OneWayRelay(asio::ip::udp::endpoint server, int sources)
      : server_(server), front_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    for (int i = 0; i < sources; ++i)
      back_.emplace_back(io_, asio::ip::udp::endpoint(
                                  asio::ip::address_v4(0x7f000002u + static_cast<uint32_t>(i)), 0));
    asio::co_spawn(io_, loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OneWayRelay() {
    io_.stop();
    thread_.join();
  }
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }

 private:
  asio::awaitable<void> loop() {
    std::vector<uint8_t> buf(65536);
    for (size_t n = 0;; ++n) {
      asio::ip::udp::endpoint from;
      asio::error_code ec;
      const size_t got = co_await front_.async_receive_from(
          asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      back_[n % back_.size()].send_to(asio::buffer(buf.data(), got), server_, 0, ec);
    }
  }

  asio::io_context io_;
  asio::ip::udp::endpoint server_;
  asio::ip::udp::socket front_;
  std::vector<asio::ip::udp::socket> back_;
  std::thread thread_;
};

// 200 dials abandoned after their first packets, from one address and from eight, while
// honest peers dial: every honest dial completes.
TEST(HostilePeer, HonestDialsSucceedDuringAHalfOpenFlood) {
  for (const int sources : {1, 8}) {
    SCOPED_TRACE(std::to_string(sources) + " flooding addresses");
    auto so = loopback_options(1);
    so.max_inbound_connections = 64;
    Endpoint server = bind_or_fail(so), flooder = bind_or_fail(loopback_options(2)),
             honest = bind_or_fail(loopback_options(3));
    OneWayRelay relay(server.bound_sockets()[0], sources);
    auto held = std::make_shared<std::vector<BiStream>>();
    run(
        [&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          asio::co_spawn(ex, take_and_hold(server, held), asio::detached);
          const EndpointAddr via_relay{server.id(), std::nullopt, {relay.address()}};
          for (int i = 0; i < 200; ++i)
            asio::co_spawn(
                ex,
                [](Endpoint ep, EndpointAddr to) -> asio::awaitable<void> {
                  (void)co_await ep.connect(to, "test/1", 3s);
                }(flooder, via_relay),
                asio::detached);
          co_await sleep_for(300ms);
          for (int i = 0; i < 5; ++i) {
            auto c = co_await honest.connect(addr_of(server), "test/1", 30s);
            CO_ASSERT(c, "honest dial " << i << ": " << c.error());
          }
          co_await server.close();
        }(),
        100s);
  }
}

}  // namespace
}  // namespace quelt::transport
