// QUIC over loopback: identity checks, ALPN, streams, close codes, time-outs, rebinding and
// endpoint close, with two endpoints on 127.0.0.1.
#include <gtest/gtest.h>

#include <numeric>

#include "test_support.hpp"

namespace quelt::transport {
namespace {

using namespace testing;

// The length comes from the view, so a literal argument ends before its first zero byte: "\x2a"
// gives one byte, while a literal starting with "\x00" would give none. The byte strings in these
// tests therefore start at 1.
std::vector<uint8_t> bytes(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Puts a four-byte big-endian length in front of the payload, the form read_frame() takes apart.
// An empty payload gives just four zero bytes. The length is cut to 32 bits, so a payload must
// stay below 4 GiB.
std::vector<uint8_t> frame_of(std::span<const uint8_t> payload) {
  std::vector<uint8_t> out(4 + payload.size());
  const uint32_t n = static_cast<uint32_t>(payload.size());
  // Each assignment keeps only the low byte of the shifted value. For 32 MiB, n is 0x02000000 and
  // the header is 02 00 00 00; for a one-byte payload it is 00 00 00 01.
  out[0] = n >> 24, out[1] = n >> 16, out[2] = n >> 8, out[3] = n;
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// Reads the header, then exactly as many bytes as it announces. The end of the stream, a read
// error and a frame cut short all give nullopt, so a caller cannot tell them apart. A zero length
// gives an empty vector, which still counts as a frame. The stream is held by reference and must
// outlive the coroutine.
asio::awaitable<std::optional<std::vector<uint8_t>>> read_frame(RecvStream &r) {
  std::array<uint8_t, 4> h{};
  auto got = co_await read_exact(r, h);
  if (!got || !*got) co_return std::nullopt;
  // The casts come before the shifts because a byte of 128 or more, promoted to int, would not fit
  // in an int once shifted by 24.
  const uint32_t n = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
  std::vector<uint8_t> body(n);
  got = co_await read_exact(r, body);
  if (!got || !*got) co_return std::nullopt;
  co_return body;
}

// Writes `text` to `s` every 5 ms until a write fails, as it does once the peer has stopped the
// stream; the failure, or success when writes still went through for `limit`.
asio::awaitable<Status> write_until_refused(SendStream &s, std::string_view text,
                                            std::chrono::milliseconds limit = 10s) {
  // A default Status counts as success, which lets the loop make its first write.
  Status w;
  const auto end = std::chrono::steady_clock::now() + limit;
  // The time is checked between writes only, so `limit` does not cut short a write that is still
  // waiting.
  while (w && std::chrono::steady_clock::now() < end) {
    // The temporary vector lives until the whole co_await expression ends, so its bytes stay valid
    // while the write is suspended.
    w = co_await s.write_all(bytes(text));
    co_await sleep_for(5ms);
  }
  co_return w;
}

// Two endpoints with different key seeds, hence different ids. The server offers two protocols so
// that a test can dial one that is not first in its list. Tasks take their own Endpoint handle by
// value instead of referring to the Pair.
struct Pair {
  Endpoint server = bind_or_fail(loopback_options(1, {"test/1", "test/2"}));
  Endpoint client = bind_or_fail(loopback_options(2));
};

TEST(QuicLoopback, HandshakeShowsEachSideTheOthersKeyAndTheAlpn) {
  Pair p;
  run([&]() -> asio::awaitable<void> {
    // The result lives on the heap, shared with the accepting task, so it stays valid whichever of
    // the two coroutines ends first.
    auto server_side = std::make_shared<std::optional<Result<Connection>>>();
    auto done = std::make_shared<bool>(false);
    // The spawned lambdas capture nothing and take what they need as parameters. Parameters are
    // copied into the coroutine frame, whereas captures would stay in the lambda object, a
    // temporary that is gone once the task has been started.
    co_await spawn(
        [](Endpoint ep, auto out) -> asio::awaitable<void> {
          out->emplace(co_await accept_one(ep));
        }(p.server, server_side),
        done);
    auto c = co_await p.client.connect(addr_of(p.server), "test/2", 5s);
    CO_ASSERT(c, c.error());
    EXPECT_EQ(c->remote_id(), p.server.id());
    EXPECT_EQ(c->alpn(), "test/2");
    {
      auto ok_ = co_await eventually([&] { return *done; });
      CO_ASSERT(ok_, "");
    }
    CO_ASSERT(server_side->has_value() && server_side->value(), server_side->value().error());
    EXPECT_EQ(server_side->value()->remote_id(), p.client.id());
    EXPECT_EQ(server_side->value()->alpn(), "test/2");
    // With no forwarder and no relay in between, the one path must lead straight to the socket the
    // server bound.
    auto snap = co_await c->paths();
    CO_ASSERT((snap.paths.size()) == (1u), "");
    EXPECT_EQ(snap.selected, snap.paths[0].id);
    EXPECT_EQ(snap.paths[0].kind, PathKind::Direct);
    EXPECT_EQ(snap.paths[0].address, p.server.bound_sockets()[0]);
  }());
}

// Failed dials still leave an attempt at the server, so each one is followed by an accept_one()
// that takes it. Without that, the second check would look at the first attempt's failure.
TEST(QuicLoopback, HandshakeFailsForWrongIdAndForUnofferedAlpn) {
  Pair p;
  // Seed 99 belongs to neither endpoint. The dial below pairs this id with the server's real
  // address, so packets arrive and only the key check can fail.
  const EndpointId other = key_from(99).public_key();
  run([&]() -> asio::awaitable<void> {
    // Wrong id: the server cannot prove the key we dialled.
    EndpointAddr wrong{other, std::nullopt, p.server.bound_sockets()};
    auto c = co_await p.client.connect(wrong, "test/1", 5s);
    CO_ASSERT(!(c), "");
    EXPECT_NE(c.error().find("peer key mismatch: expected " + other.to_text()), std::string::npos)
        << c.error();
    // The server's attempt for it fails its handshake too.
    auto s = co_await accept_one(p.server);
    EXPECT_FALSE(s);
    // An ALPN the server does not offer.
    c = co_await p.client.connect(addr_of(p.server), "test/unknown", 5s);
    CO_ASSERT(!(c), "");
    EXPECT_NE(c.error().find("TLS alert"), std::string::npos) << c.error();
    s = co_await accept_one(p.server);
    EXPECT_FALSE(s);
    // After set_alpns the same ALPN is accepted.
    p.server.set_alpns({"test/unknown"});
    // Nobody is accepting at this point: the dial is expected to complete before the server's
    // application takes the connection.
    c = co_await p.client.connect(addr_of(p.server), "test/unknown", 5s);
    EXPECT_TRUE(c) << c.error();
  }());
}

// Sends an empty frame, then one of 32 MiB, sixteen times the 2 MiB that a later test gives as the
// initial stream window. The transfer therefore depends on the reader handing back credit while
// the writer is still sending.
TEST(QuicLoopback, FramesOfZeroBytesAnd32MiBArriveIntact) {
  Pair p;
  std::vector<uint8_t> big(32u << 20);
  // The byte is bits 24 to 31 of the product, so neighbours differ in no simple order: index 0
  // gives 0, index 1 gives 158 and index 2 gives 60. Lost, repeated or swapped pieces then show up
  // in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  run(
      [&]() -> asio::awaitable<void> {
        auto got = std::make_shared<std::vector<std::vector<uint8_t>>>();
        auto eof = std::make_shared<bool>(false);
        auto done = std::make_shared<bool>(false);
        // The reader loops until read_frame() gives nullopt, then answers with one frame. It waits
        // in stopped() before returning, because leaving drops its connection handle, and dropping
        // the last handle closes the connection, possibly before the reply has arrived.
        co_await spawn(
            [](Endpoint ep, auto got, auto eof) -> asio::awaitable<void> {
              auto c = co_await accept_one(ep);
              if (!c) co_return;
              auto bi = co_await c->accept_bi();
              if (!bi) co_return;
              while (auto f = co_await read_frame(bi->recv)) got->push_back(std::move(*f));
              *eof = true;
              (void)co_await bi->send.write_all(frame_of(bytes("\x2a")));
              (void)co_await bi->send.finish();
              (void)co_await bi->send.stopped(3s);
            }(p.server, got, eof),
            done);
        auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
        CO_ASSERT(c, c.error());
        auto bi = co_await c->open_bi();
        CO_ASSERT(bi, bi.error());
        {
          // The braces make an empty span, so only the header goes out. This checks that a zero
          // length is not taken for the end of the stream.
          auto ok_ = co_await bi->send.write_all(frame_of({}));
          CO_ASSERT(ok_, "");
        }
        {
          auto ok_ = co_await bi->send.write_all(frame_of(big));
          CO_ASSERT(ok_, "");
        }
        {
          auto ok_ = co_await bi->send.finish();
          CO_ASSERT(ok_, "");
        }
        auto reply = co_await read_frame(bi->recv);
        CO_ASSERT(reply, "");
        EXPECT_EQ(*reply, bytes("\x2a"));
        {
          auto ok_ = co_await read_frame(bi->recv);
          EXPECT_FALSE(ok_);
        }  // the server finished its side
        {
          auto ok_ = co_await eventually([&] { return *done; }, 10s);
          CO_ASSERT(ok_, "");
        }
        // A read error would set this flag too; the frame count and the contents below are what
        // show that everything arrived.
        CO_ASSERT(*eof, "");
        CO_ASSERT((got->size()) == (2u), "");
        EXPECT_TRUE((*got)[0].empty());
        EXPECT_TRUE((*got)[1] == big);
      }(),
      30s);
}

TEST(QuicLoopback, FinishIsAcknowledgedAndStopIsReported) {
  Pair p;
  run([&]() -> asio::awaitable<void> {
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (!c) co_return;
          // First stream: read to the end. Second stream: stop it with code 5.
          auto a = co_await c->accept_bi();
          if (!a) co_return;
          std::array<uint8_t, 16> buf{};
          while (true) {
            // The result has two layers: an error when the read failed, and an empty optional at
            // the end of the stream. Only when both tests pass does **n hold a byte count.
            auto n = co_await a->recv.read(buf);
            if (!n || !*n) break;
          }
          // A QUIC stream becomes visible to the peer with its first frame, so this wait ends only
          // once the client has written to its second stream.
          auto b = co_await c->accept_bi();
          if (!b) co_return;
          b->recv.stop(5);
          (void)co_await c->closed();
        }(p.server),
        done);
    auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
    CO_ASSERT(c, c.error());

    auto a = co_await c->open_bi();
    CO_ASSERT(a, "");
    {
      auto ok_ = co_await a->send.write_all(bytes("\x01\x02\x03"));
      CO_ASSERT(ok_, "");
    }
    {
      auto ok_ = co_await a->send.finish();
      CO_ASSERT(ok_, "");
    }
    {
      auto ok_ = co_await a->send.finish();
      EXPECT_FALSE(ok_);
    }  // only once
    // An empty optional means the peer acknowledged everything up to the finish; a value means it
    // stopped the stream. The second stream below takes the other branch.
    auto acked = co_await a->send.stopped(3s);
    CO_ASSERT(acked, acked.error());
    EXPECT_EQ(*acked, std::nullopt);

    // The peer stops the second stream: writes fail, and stopped() reports the stop.
    auto b = co_await c->open_bi();
    CO_ASSERT(b, "");
    // The stop needs time to travel back, so the first writes may still succeed. One write would
    // not be enough to see the refusal.
    Status w = co_await write_until_refused(b->send, "\x09");
    CO_ASSERT(!w, "writes kept succeeding");
    EXPECT_NE(w.error().find("stopped by peer"), std::string::npos) << w.error();
    auto stopped = co_await b->send.stopped(1s);
    CO_ASSERT(stopped, stopped.error());
    EXPECT_TRUE(stopped->has_value());
    // This also releases the server task, which waits in closed() to keep its connection handle
    // alive during the checks.
    c->close(0, "done");
    {
      auto ok_ = co_await eventually([&] { return *done; });
      EXPECT_TRUE(ok_);
    }
  }());
}

TEST(QuicLoopback, DroppedHalvesAreFinishedOrStopped) {
  Pair p;
  run([&]() -> asio::awaitable<void> {
    auto got = std::make_shared<std::string>();
    auto eof = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep, auto got, auto eof) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (!c) co_return;
          // First stream: read until the end that the dropped send half implies.
          auto a = co_await c->accept_bi();
          if (!a) co_return;
          std::array<uint8_t, 16> buf{};
          for (;;) {
            auto n = co_await a->recv.read(buf);
            if (!n || !*n) break;
            got->append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(**n));
          }
          *eof = true;
          // Second stream: drop the receive half unread.
          auto b = co_await c->accept_bi();
          if (!b) co_return;
          // Assigning an empty stream destroys the old receive half while the send half and the
          // connection live on, so the peer must see a stop of this one direction and not a close.
          b->recv = RecvStream();
          (void)co_await c->closed();
        }(p.server, got, eof),
        done);
    auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
    CO_ASSERT(c, c.error());
    {
      // The inner scope drops the stream but keeps `c`. Were the connection dropped as well, the
      // test could not tell an implied finish from a close.
      auto a = co_await c->open_bi();
      CO_ASSERT(a, "");
      {
        auto ok_ = co_await a->send.write_all(bytes("hello"));
        CO_ASSERT(ok_, "");
      }
    }  // both halves of the first stream dropped unfinished
    {
      auto ok_ = co_await eventually([&] { return *eof; });
      CO_ASSERT(ok_, "the peer never saw the end of the stream");
    }
    // The bytes written before the drop must come through in full: dropping the send half finishes
    // the stream and does not discard queued data.
    EXPECT_EQ(*got, "hello");
    auto b = co_await c->open_bi();
    CO_ASSERT(b, "");
    Status w = co_await write_until_refused(b->send, "x");
    CO_ASSERT(!w, "writes kept succeeding after the peer dropped its receive half");
    EXPECT_NE(w.error().find("stopped by peer"), std::string::npos) << w.error();
    c->close(0, "done");
  }());
}

TEST(QuicLoopback, UnreadDataOfStoppedStreamsGivesTheConnectionWindowBack) {
  Pair p;
  run(
      [&]() -> asio::awaitable<void> {
        auto last = std::make_shared<size_t>(0);
        auto done = std::make_shared<bool>(false);
        // A compile-time constant, so the lambda without captures can still use it as its loop
        // bound.
        constexpr int kDropped = 8;
        co_await spawn(
            [](Endpoint ep, auto last) -> asio::awaitable<void> {
              auto c = co_await accept_one(ep);
              if (!c) co_return;
              // Let the data of each stream arrive, then drop the stream unread.
              for (int i = 0; i < kDropped; ++i) {
                // Each pass ends by destroying `bi`, which drops both halves with their data
                // unread.
                auto bi = co_await c->accept_bi();
                if (!bi) co_return;
                co_await sleep_for(50ms);
              }
              auto bi = co_await c->accept_bi();
              if (!bi) co_return;
              std::vector<uint8_t> buf(64 * 1024);
              for (;;) {
                auto n = co_await bi->recv.read(buf);
                if (!n || !*n) break;
                *last += **n;
              }
              (void)co_await c->closed();
            }(p.server, last),
            done);
        auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
        CO_ASSERT(c, c.error());
        const std::vector<uint8_t> chunk(2u << 20, 7);  // one initial stream window
        for (int i = 0; i < kDropped; ++i) {
          // The handle goes out of scope after each pass, which finishes the client's side.
          // write() may take only part of the chunk, and its count is ignored: the streams just
          // have to use up window.
          auto bi = co_await c->open_bi();
          CO_ASSERT(bi, bi.error());
          (void)co_await bi->send.write(chunk);
        }
        // 8 x 2 MiB is twice the initial connection window: without the credit of the
        // dropped streams this stream would stall.
        auto bi = co_await c->open_bi();
        CO_ASSERT(bi, bi.error());
        // By the figures above the connection window starts at 8 MiB, so this stream alone needs
        // all of it. Any credit lost with the dropped streams would have to be made up before the
        // last byte could arrive.
        const std::vector<uint8_t> big(8u << 20, 9);
        {
          auto ok_ = co_await bi->send.write_all(big);
          CO_ASSERT(ok_, ok_.error());
        }
        {
          auto ok_ = co_await bi->send.finish();
          CO_ASSERT(ok_, "");
        }
        {
          auto ok_ = co_await eventually([&] { return *last == big.size(); }, 15s);
          CO_ASSERT(ok_, "only " << *last << " bytes arrived");
        }
        c->close(0, "done");
      }(),
      30s);
}

TEST(QuicLoopback, CloseCodeAndReasonReachThePeer) {
  Pair p;
  run([&]() -> asio::awaitable<void> {
    auto seen = std::make_shared<std::optional<CloseReason>>();
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep, auto seen) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (!c) co_return;
          // closed() returns only when the connection has ended, so the accept_bi() after it tests
          // a call made on a dead connection: it must fail at once and not wait for a stream.
          seen->emplace(co_await c->closed());
          // Waits end once the connection is gone.
          auto bi = co_await c->accept_bi();
          EXPECT_FALSE(bi);
        }(p.server, seen),
        done);
    auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
    CO_ASSERT(c, c.error());
    c->close(1, "not listening");
    {
      auto ok_ = co_await eventually([&] { return *done; });
      CO_ASSERT(ok_, "");
    }
    CO_ASSERT(seen->has_value(), "");
    EXPECT_EQ((*seen)->kind, CloseReason::Kind::ApplicationClosed);
    EXPECT_EQ((*seen)->code, 1u);
    EXPECT_EQ((*seen)->reason, "not listening");
    // The side that called close() sees its own close as local, while the peer sees the same event
    // as closed by the application.
    auto mine = co_await c->closed();
    EXPECT_EQ(mine.kind, CloseReason::Kind::LocallyClosed);
    auto bi = co_await c->open_bi();
    CO_ASSERT(!(bi), "");
    // Later calls report the stored close, made up of the code and reason given to close() above.
    EXPECT_EQ(bi.error(), "closed locally: 1 (not listening)");
  }());
}

TEST(QuicLoopback, DroppingTheLastHandleClosesWithCodeZero) {
  Pair p;
  run([&]() -> asio::awaitable<void> {
    auto seen = std::make_shared<std::optional<CloseReason>>();
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep, auto seen) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (c) seen->emplace(co_await c->closed());
        }(p.server, seen),
        done);
    {
      // `c` is the client's only handle, so leaving this scope is what closes the connection; no
      // close() is called.
      auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
      CO_ASSERT(c, c.error());
    }
    {
      auto ok_ = co_await eventually([&] { return *done; });
      CO_ASSERT(ok_, "");
    }
    CO_ASSERT(seen->has_value(), "");
    EXPECT_EQ((*seen)->kind, CloseReason::Kind::ApplicationClosed);
    EXPECT_EQ((*seen)->code, 0u);
  }());
}

TEST(QuicLoopback, SilentPeerTimesOutButKeepAliveHoldsAnOpenStream) {
  auto so = loopback_options(1);
  auto co = loopback_options(2);
  // Four keep-alives fit into one idle period (600 / 150), so losing one packet does not end the
  // connection. The wait of 1,800 ms below would outlast the timeout three times without them.
  so.idle_timeout = co.idle_timeout = 600ms;
  so.keep_alive = co.keep_alive = 150ms;
  Endpoint server = bind_or_fail(so), client = bind_or_fail(co);
  // The forwarder sits between the endpoints so that the test can silence the path while both stay
  // open and unaware of it.
  Forwarder fwd(server.bound_sockets()[0]);
  run([&]() -> asio::awaitable<void> {
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (!c) co_return;
          // Naming the stream keeps it open until the task ends. An unnamed result would be
          // dropped at once, and the server's halves with it.
          auto bi = co_await c->accept_bi();
          (void)co_await c->closed();
        }(server),
        done);
    EndpointAddr via{server.id(), std::nullopt, {fwd.address()}};
    auto c = co_await client.connect(via, "test/1", 5s);
    CO_ASSERT(c, c.error());
    auto bi = co_await c->open_bi();
    CO_ASSERT(bi, "");
    {
      auto ok_ = co_await bi->send.write_all(bytes("\x01"));
      CO_ASSERT(ok_, "");
    }
    // Three idle periods with an open stream: keep-alives hold the connection.
    co_await sleep_for(1800ms);
    {
      auto ok_ = co_await bi->send.write_all(bytes("\x02"));
      CO_ASSERT(ok_, "");
    }
    // The path goes silent: both sides time out.
    fwd.set_dropping(true);
    const auto t0 = std::chrono::steady_clock::now();
    auto why = co_await c->closed();
    EXPECT_EQ(why.kind, CloseReason::Kind::TimedOut) << why.text();
    // The limit is five idle periods, enough slack for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    {
      // No close message can cross the silent path, so the server task ends only if the server's
      // own timer runs out.
      auto ok_ = co_await eventually([&] { return *done; }, 5s);
      EXPECT_TRUE(ok_);
    }
  }());
}

TEST(QuicLoopback, PortRebindingKeepsTheStreamAndEmitsOnePathEvent) {
  Pair p;
  Forwarder fwd(p.server.bound_sockets()[0]);
  run([&]() -> asio::awaitable<void> {
    auto events = std::make_shared<std::vector<PathEvent>>();
    auto got = std::make_shared<std::vector<uint8_t>>();
    auto stream_end = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep, auto events, auto got, auto stream_end) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (!c) co_return;
          // The subscription is taken before the first byte is read, and the client rebinds only
          // after that byte has arrived, so the event cannot come too early to be seen.
          auto sub = co_await c->path_events();
          auto bi = co_await c->accept_bi();
          if (!bi) co_return;
          auto ex = co_await asio::this_coro::executor;
          // Events are collected in a task of their own, since the code below is suspended in
          // read() while the path changes.
          asio::co_spawn(
              ex,
              [](EventStream<PathEvent> sub, auto events) -> asio::awaitable<void> {
                while (auto e = co_await sub.next()) events->push_back(*e);
                // The stream ends with the connection: mark it with an empty event.
                events->push_back(PathEvent{PathInfo{UINT64_MAX}});
              }(sub, events),
              asio::detached);
          std::array<uint8_t, 64> buf{};
          while (true) {
            auto n = co_await bi->recv.read(buf);
            if (!n || !*n) break;
            got->insert(got->end(), buf.begin(), buf.begin() + **n);
          }
          *stream_end = true;
          (void)co_await c->closed();
        }(p.server, events, got, stream_end),
        done);
    EndpointAddr via{p.server.id(), std::nullopt, {fwd.address()}};
    auto c = co_await p.client.connect(via, "test/1", 5s);
    CO_ASSERT(c, c.error());
    auto bi = co_await c->open_bi();
    CO_ASSERT(bi, "");
    {
      auto ok_ = co_await bi->send.write_all(bytes("a"));
      CO_ASSERT(ok_, "");
    }
    {
      // Waiting for the first byte makes sure that the old port carried stream data before the
      // change, and that "b" is what follows from the new one.
      auto ok_ = co_await eventually([&] { return got->size() == 1; });
      CO_ASSERT(ok_, "");
    }
    fwd.rebind();
    co_await sleep_for(50ms);
    {
      auto ok_ = co_await bi->send.write_all(bytes("b"));
      CO_ASSERT(ok_, "");
    }
    {
      auto ok_ = co_await bi->send.finish();
      CO_ASSERT(ok_, "");
    }
    {
      auto ok_ = co_await eventually([&] { return *stream_end; });
      CO_ASSERT(ok_, "");
    }
    EXPECT_EQ(*got, bytes("ab"));
    // Leaves time for a surplus event to turn up; checking at once could miss a second one.
    co_await sleep_for(200ms);
    CO_ASSERT((events->size()) == (1u), "");
    EXPECT_EQ((*events)[0].path.kind, PathKind::Direct);
    // fwd.address() is where the client dials in. The event must name the port the server hears
    // from, which is a different one.
    EXPECT_NE((*events)[0].path.address.port(), fwd.address().port());
    c->close(0, "done");
    {
      // Two entries: the path event already checked, and the marker with id UINT64_MAX that the
      // collecting task adds when its stream ends.
      auto ok_ = co_await eventually([&] { return events->size() == 2; });
      CO_ASSERT(ok_, "the path event stream did not end with the connection");
    }
    EXPECT_EQ((*events)[1].path.id, UINT64_MAX);
    {
      auto ok_ = co_await eventually([&] { return *done; });
      EXPECT_TRUE(ok_);
    }
  }());
}

TEST(QuicLoopback, EndpointCloseFinishesWhileConnectionsAreOpen) {
  Pair p;
  run([&]() -> asio::awaitable<void> {
    // Keeps a copy of the server's handle after the accepting task has ended. Otherwise dropping
    // the last handle would close the connection before the endpoint's close is tested.
    auto server_conn = std::make_shared<std::optional<Connection>>();
    auto done = std::make_shared<bool>(false);
    co_await spawn(
        [](Endpoint ep, auto out) -> asio::awaitable<void> {
          auto c = co_await accept_one(ep);
          if (c) out->emplace(*c);
        }(p.server, server_conn),
        done);
    auto c = co_await p.client.connect(addr_of(p.server), "test/1", 5s);
    CO_ASSERT(c, c.error());
    auto bi = co_await c->open_bi();
    CO_ASSERT(bi, "");
    {
      auto ok_ = co_await bi->send.write_all(bytes("\x01\x02"));
      CO_ASSERT(ok_, "");
    }
    {
      auto ok_ = co_await eventually([&] { return *done; });
      CO_ASSERT(ok_, "");
    }
    // A read waiting on the server side ends with the close.
    const auto t0 = std::chrono::steady_clock::now();
    // The client still holds an open connection and an unfinished stream here, so the time limit
    // shows that close() does not wait for the peer to let go.
    co_await p.server.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(p.server.closed());
    {
      auto ok_ = co_await p.server.accept();
      EXPECT_FALSE(ok_);
    }
    auto peer_saw = co_await c->closed();
    EXPECT_EQ(peer_saw.kind, CloseReason::Kind::ApplicationClosed);
    EXPECT_EQ(peer_saw.reason, "endpoint closed");
    auto again = co_await p.client.connect(addr_of(p.server), "test/1", 300ms);
    EXPECT_FALSE(again);
    auto on_closed = co_await p.server.connect(addr_of(p.client), "test/1", 1s);
    CO_ASSERT(!(on_closed), "");
    // The exact text tells a refusal by the closed endpoint itself from a dial that ran out of
    // time.
    EXPECT_EQ(on_closed.error(), "endpoint is closed");
  }());
}

TEST(QuicLoopback, DialsByIdThroughLookupsAndCapsInboundConnections) {
  auto so = loopback_options(1);
  so.max_inbound_connections = 1;
  Endpoint server = bind_or_fail(so), client = bind_or_fail(loopback_options(2));
  // Knows the address of one id and gives an empty list for others, which means no answer, not an
  // error.
  struct Fixed : AddressLookup {
    EndpointAddr addr;
    std::vector<LookupRecord> resolve(const EndpointId &id) override {
      if (id == addr.id) return {{addr, "test"}};
      return {};
    }
  };
  run([&]() -> asio::awaitable<void> {
    // An id with neither relay nor direct addresses. This dial fails before any packet is sent, so
    // it does not use up the single inbound slot.
    auto first = co_await client.connect({server.id(), std::nullopt, {}}, "test/1", 2s);
    CO_ASSERT(!(first), "");
    EXPECT_NE(first.error().find("no addresses known"), std::string::npos) << first.error();
    auto lookup = std::make_shared<Fixed>();
    lookup->addr = addr_of(server);
    auto set = client.address_lookup();
    CO_ASSERT(set, "");
    (*set)->add(lookup);
    // The same dial as the first one; only the added lookup makes it succeed, so lookups added
    // after binding take effect.
    auto c = co_await client.connect({server.id(), std::nullopt, {}}, "test/1", 5s);
    CO_ASSERT(c, c.error());
    // The one inbound slot is taken by a connection in use (an idle one would make room):
    // the next attempt is refused.
    auto bi = co_await c->open_bi();
    CO_ASSERT(bi, bi.error());
    const std::vector<uint8_t> one{1};
    // The byte has to go out before the server's accept_bi(), since a stream without data is not
    // announced to the peer. `taken` and `in_use` then stay in scope so that the slot remains in
    // use during the second dial.
    CO_ASSERT(co_await bi->send.write_all(one), "");
    auto taken = co_await accept_one(server);
    CO_ASSERT(taken, taken.error());
    auto in_use = co_await taken->accept_bi();
    CO_ASSERT(in_use, in_use.error());
    auto second = co_await client.connect(addr_of(server), "test/1", 3s);
    CO_ASSERT(!(second), "");
    // 0x2 is QUIC's transport error for a refused connection, so the dial was turned away and did
    // not merely time out.
    EXPECT_NE(second.error().find("0x2"), std::string::npos) << second.error();
  }());
}

TEST(QuicEndpoint, BindReportsSocketsAndRejectsBadOptions) {
  auto ep = bind_or_fail(loopback_options(3));
  ASSERT_EQ(ep.bound_sockets().size(), 1u);
  EXPECT_NE(ep.bound_sockets()[0].port(), 0);
  EXPECT_EQ(ep.id(), key_from(3).public_key());
  EXPECT_EQ(ep.addr().direct, ep.bound_sockets());
  EXPECT_FALSE(ep.addr().relay_url);

  // Each case below starts from fresh options with one of them changed, so a rejection can come
  // from that option alone.
  auto bad = loopback_options(4);
  bad.user_data = std::string(246, 'x');
  EXPECT_FALSE(Endpoint::bind(bad));
  // ALPN does not allow empty protocol names.
  bad = loopback_options(4, {""});
  EXPECT_FALSE(Endpoint::bind(bad));
  bad = loopback_options(4);
  bad.bind_v4 = asio::ip::make_address("192.0.2.1");  // not an address of this machine
  // This address is well formed and fails only when the socket is bound, so the error must come
  // from that step.
  auto r = Endpoint::bind(bad);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot bind"), std::string::npos) << r.error();
  EXPECT_FALSE(run(ep.wait_online(50ms)));
}

}  // namespace
}  // namespace quelt::transport
