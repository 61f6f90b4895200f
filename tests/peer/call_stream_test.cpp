// Streams and frames through iroh_call: two pages, and a raw QUIC peer that sends what a page
// never would (oversized announcements, cut prefixes, early ends).
#include <gtest/gtest.h>

#include <algorithm>

#include "base/log_setup.hpp"
#include "peer_test_support.hpp"

namespace quelt::peer {
namespace {

using namespace testing;

std::vector<std::string> keys_of(const Json &o) {
  std::vector<std::string> keys;
  for (auto &[k, v] : o.items()) keys.push_back(k);
  return keys;
}

TEST(IrohStreams, FramesKeepTheirBoundariesBetweenTwoPages) {
  Page a, b;
  a.bind(1);
  b.bind(2);
  b.ok({{"op", "listen"}});
  auto connected = a.ok({{"op", "connect"}, {"peer", "iroh:" + b.ticket()}});
  EXPECT_EQ(connected.head.dump(), R"({"id":"i1","remoteEndpointId":")" + id_text_of(2) + R"("})");
  const std::vector<Bytes> frames{{}, pattern(1, 1), pattern(70000, 2), {}, pattern(5, 3)};
  for (const auto &f : frames) a.write("i1", f);
  auto accepted = b.ok({{"op", "accept"}});
  EXPECT_EQ(accepted.head.dump(), R"({"id":"i1","remoteEndpointId":")" + id_text_of(1) + R"("})");
  for (const auto &f : frames) {
    // A payload sent with read is ignored.
    auto r = b.ok({{"op", "read"}, {"id", "i1"}}, Bytes{7, 7});
    EXPECT_EQ(r.head, eof(false));
    EXPECT_EQ(r.payload, f);
  }

  // A read waiting for data and a write on the same stream both complete.
  auto waiting = b.call_async({{"op", "read"}, {"id", "i1"}});
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  b.write("i1", pattern(9, 4));
  EXPECT_EQ(a.read("i1").payload, pattern(9, 4));
  a.write("i1", pattern(3, 5));
  auto woke = waiting.get();
  ASSERT_TRUE(woke.ok());
  EXPECT_EQ(woke->payload, pattern(3, 5));

  // info and status: their keys in order.
  auto info = a.ok({{"op", "info"}, {"id", "i1"}}).head;
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"remoteEndpointId", "outgoing", "direct",
                                                     "everDirect", "selected", "paths", "ageMs"}));
  EXPECT_TRUE(info["outgoing"].get<bool>());
  EXPECT_TRUE(info["direct"].get<bool>());
  EXPECT_TRUE(info["everDirect"].get<bool>());
  EXPECT_EQ(keys_of(info["selected"]),
            (std::vector<std::string>{"kind", "address", "selected", "rttMs"}));
  EXPECT_EQ(info["selected"]["address"], transport::socket_addr_text(addr_of(b).direct[0]));
  EXPECT_FALSE(b.ok({{"op", "info"}, {"id", "i1"}}).head["outgoing"].get<bool>());
  auto status = a.ok({{"op", "status"}}).head;
  EXPECT_EQ(keys_of(status),
            (std::vector<std::string>{"endpointId", "homeRelay", "directAddresses", "boundSockets",
                                      "mdns", "lanPeers", "openStreams"}));
  EXPECT_EQ(status["openStreams"], 1);
  EXPECT_EQ(status["boundSockets"],
            Json::array({transport::socket_addr_text(addr_of(a).direct[0])}));

  // Closing one side ends the other's reads.
  EXPECT_EQ(a.ok({{"op", "close"}, {"id", "i1"}}).head.dump(), "{}");
  EXPECT_EQ(a.ok({{"op", "close"}, {"id", "i1"}}).head.dump(), "{}");
  EXPECT_EQ(a.ok({{"op", "status"}}).head["openStreams"], 0);
  for (const char *op : {"read", "write", "info"})
    EXPECT_EQ(a.error({{"op", op}, {"id", "i1"}}), "Iroh stream is closed");
  auto end = b.read("i1");
  EXPECT_EQ(end.head, eof(true));
  EXPECT_TRUE(end.payload.empty());
  EXPECT_EQ(a.error({{"op", "close"}}), "missing id");
  EXPECT_EQ(a.ok({{"op", "close"}, {"id", ""}}).head.dump(), "{}");
}

// Writes racing on one stream: each frame (prefix and a payload longer than the pieces a
// stream write is cut into) arrives whole, and each read's body, grown in steps as it
// arrives, comes back with the reply's head in front.
TEST(IrohStreams, ConcurrentWritesOnOneStreamArriveAsWholeFrames) {
  Page a, b;
  a.bind(1);
  b.bind(2);
  b.ok({{"op", "listen"}});
  const std::string id = a.connect("iroh:" + b.ticket());
  const std::vector<Bytes> frames{pattern((1u << 20) + 3, 1), pattern((1u << 20) + 5, 2),
                                  pattern(300000, 3)};
  std::vector<std::future<Result<Reply>>> writes;
  for (const auto &f : frames) writes.push_back(a.call_async({{"op", "write"}, {"id", id}}, f));
  ASSERT_EQ(b.ok({{"op", "accept"}}).head["id"], "i1");
  std::vector<bool> seen(frames.size(), false);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto r = b.read("i1");
    auto match = std::find(frames.begin(), frames.end(), r.payload);
    if (r.head != eof(false) || match == frames.end()) {
      ADD_FAILURE() << "read " << i << ": " << r.head.dump() << " and " << r.payload.size()
                    << " bytes that are none of the frames written";
      break;
    }
    seen[static_cast<std::size_t>(match - frames.begin())] = true;
  }
  EXPECT_EQ(seen, std::vector<bool>(frames.size(), true));
  // Stopping the stream also ends a write still waiting for room, should a read have failed.
  b.ok({{"op", "close"}, {"id", "i1"}});
  for (auto &w : writes) EXPECT_TRUE(w.get().ok());
}

// A raw peer listening on the sync protocol, with the page connected to it.
struct RawServer {
  explicit RawServer(PeerSettings settings = loopback_settings()) : page(std::move(settings)) {}
  transport::Endpoint ep = raw_endpoint(50, {"wextaldb/sync-v5"});
  Page page;
  std::string id;
  transport::Connection conn;
  transport::BiStream bi;

  // The page connects and writes `first` so that the raw side sees the stream.
  void open(const Bytes &first = {}) {
    if (!page.bound()) page.bind(1);
    auto accepting = async::spawn_on(async::runtime().workers(), accept_one(ep));
    id = page.connect(ticket_of(ep));
    page.write(id, first);
    auto c = accepting.wait_for(90s);
    ASSERT_TRUE(c && c->ok() && (*c)->ok()) << "the raw peer accepted no connection from the page";
    conn = ***c;
    auto s = run([c = conn]() mutable { return c.accept_bi(); });
    ASSERT_TRUE(s.ok() && s->ok());
    bi = **s;
  }
  void send(Bytes bytes, bool finish = false) {
    auto st = run([s = bi.send, bytes, finish]() mutable -> asio::awaitable<Status> {
      auto w = co_await s.write_all(bytes);
      if (!w || !finish) co_return w;
      co_return co_await s.finish();
    });
    ASSERT_TRUE(st.ok() && st->ok());
  }
};

// The limit is the page's setting (32 MiB in the program); a small one shows the same checks
// without moving tens of megabytes through Base64 three times.
TEST(IrohStreams, FrameLimitsOnBothSides) {
  PeerSettings settings = loopback_settings();
  settings.max_frame_len = 70000;
  const std::string too_large = "Iroh frame too large: 70001";
  RawServer raw(settings);
  raw.open();
  auto first = run([r = raw.bi.recv] { return read_frame(r); });
  ASSERT_TRUE(first.ok() && first->ok() && **first);
  EXPECT_TRUE((***first).empty());  // a zero-length write is four zero bytes

  // The largest frame passes both ways; one byte more is refused before the stream lookup.
  const Bytes max = pattern(settings.max_frame_len, 7);
  auto reading =
      async::spawn_on(async::runtime().workers(), [r = raw.bi.recv] { return read_frame(r); });
  raw.page.write(raw.id, max);
  auto got = reading.wait_for(180s);
  ASSERT_TRUE(got && got->ok() && (*got)->ok() && ***got) << "the largest frame did not arrive";
  EXPECT_TRUE(****got == max);
  Bytes over(settings.max_frame_len + 1);
  EXPECT_EQ(raw.page.error({{"op", "write"}, {"id", "nope"}}, over), too_large);

  auto sending = async::spawn_on(
      async::runtime().workers(),
      [s = raw.bi.send, wire = encode_frame(max)]() mutable { return s.write_all(wire); });
  auto read = raw.page.read(raw.id);
  auto sent = sending.wait_for(180s);
  ASSERT_TRUE(sent && sent->ok()) << "the raw peer could not send the largest frame";
  EXPECT_EQ(read.head, eof(false));
  EXPECT_TRUE(read.payload == max);

  // An announcement over the limit: an error, and the stream's framing is gone for good.
  Bytes bad{0x00, 0x01, 0x11, 0x71};           // 70001
  Bytes body = encode_frame(pattern(100, 8));  // would read as a frame of its own
  bad.insert(bad.end(), body.begin(), body.end());
  raw.send(std::move(bad));
  EXPECT_EQ(raw.page.error({{"op", "read"}, {"id", raw.id}}), too_large);
  EXPECT_EQ(raw.page.error({{"op", "read"}, {"id", raw.id}}),
            "Iroh stream framing is lost after a frame too large");
  EXPECT_EQ(raw.page.ok({{"op", "close"}, {"id", raw.id}}).head.dump(), "{}");
}

TEST(IrohStreams, EndOfStreamBeforeOrInsideAFrame) {
  struct Row {
    const char *what;
    Bytes sent;
  };
  for (const Row &row : {Row{"nothing", {}}, Row{"two prefix bytes", {0, 0}},
                         Row{"half a body", {0, 0, 0, 10, 1, 2, 3, 4}}}) {
    RawServer raw;
    raw.open();
    raw.send(row.sent, /*finish=*/true);
    auto r = raw.page.read(raw.id);
    EXPECT_EQ(r.head, eof(true)) << row.what;
    EXPECT_TRUE(r.payload.empty()) << row.what;
    // The stream stays open until closed.
    EXPECT_EQ(raw.page.ok({{"op", "status"}}).head["openStreams"], 1) << row.what;
  }
}

TEST(IrohStreams, CloseAnswersAtOnceAndTheConnectionClosesAfterThePendingRead) {
  RawServer raw;
  raw.open();
  auto pending = raw.page.call_async({{"op", "read"}, {"id", raw.id}});
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(raw.page.ok({{"op", "close"}, {"id", raw.id}}).head.dump(), "{}");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  // The raw peer sees our end, then ends its own side; the read ends with it.
  auto closing =
      async::spawn_on(async::runtime().workers(), [c = raw.conn]() mutable { return c.closed(); });
  auto frame = run([r = raw.bi.recv] { return read_frame(r); });
  ASSERT_TRUE(frame.ok() && frame->ok() && **frame);  // the zero-length frame written at open
  auto end = run([r = raw.bi.recv] { return read_frame(r); });
  ASSERT_TRUE(end.ok() && end->ok());
  EXPECT_FALSE(**end);
  EXPECT_FALSE(closing.done());
  raw.send({}, /*finish=*/true);
  auto read = pending.get();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->head, eof(true));
  auto why = closing.wait_for(10s);
  ASSERT_TRUE(why && why->ok());
  EXPECT_EQ((*why)->kind, transport::CloseReason::Kind::ApplicationClosed);
  EXPECT_EQ((*why)->code, 0u);
  EXPECT_EQ((*why)->reason, "done");
}

TEST(IrohStreams, DialFailures) {
  PeerSettings settings = loopback_settings();
  settings.connect_timeout = 500ms;
  Page page(settings);
  page.bind(1);
  EXPECT_EQ(page.error({{"op", "connect"}, {"peer", "IROH:" + id_text_of(2)}}),
            "Enter a valid Iroh endpoint id or ticket (or iroh:<id>).");
  EXPECT_EQ(page.error({{"op", "connect"}}), "missing peer");
  // A silent address: nobody answers in time.
  asio::io_context io;
  asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string ticket = transport::ticket_text(transport::EndpointAddr{
      *transport::EndpointId::parse(id_text_of(2)), std::nullopt, {silent.local_endpoint()}});
  EXPECT_EQ(page.error({{"op", "connect"}, {"peer", ticket}}),
            "The Iroh peer did not answer in time.");
  // A bare id nobody knows an address for.
  const std::string failed = page.error({{"op", "connect"}, {"peer", id_text_of(2)}});
  EXPECT_EQ(failed.rfind("Could not connect over Iroh: ", 0), 0u) << failed;
}

}  // namespace
}  // namespace quelt::peer
