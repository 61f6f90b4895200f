// Listeners and inbound streams through iroh_call, the stream limit, and LAN hints.
#include <gtest/gtest.h>

#include "base/log_setup.hpp"
#include "peer_test_support.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::peer {
namespace {

using namespace testing;

// A raw peer dialling a page.
struct RawClient {
  transport::Endpoint ep = raw_endpoint(60, {"x"});

  Result<transport::Connection> dial(Page &page, const std::string &alpn) {
    auto c = run([ep = ep, addr = addr_of(page), alpn]() mutable {
      return ep.connect(addr, alpn, std::chrono::milliseconds(5000));
    });
    if (!c) return std::move(c).take_error();
    return std::move(*c);
  }
  // Binds the page, has it listen on the sync protocol and dials it there.
  Result<transport::Connection> dial_listening(Page &page) {
    page.bind(1);
    page.ok({{"op", "listen"}});
    ep.set_alpns({"wextaldb/sync-v5"});
    return dial(page, "wextaldb/sync-v5");
  }
  // Opens a stream and writes one empty frame on it, so that the page sees it.
  static transport::BiStream open(transport::Connection c) {
    auto bi = run([c]() mutable -> asio::awaitable<Result<transport::BiStream>> {
      auto s = co_await c.open_bi();
      if (!s) co_return s;
      auto w = co_await s->send.write_all(encode_frame({}));
      if (!w) co_return std::move(w).take_error();
      co_return s;
    });
    EXPECT_TRUE(bi.ok() && bi->ok());
    return bi.ok() && bi->ok() ? **bi : transport::BiStream{};
  }
};

TEST(IrohListen, ListenWidensTheAlpnListAndUnlistenClosesWithNotListening) {
  log::LogCapture logs(log::parse_log_filter("debug"));
  Page page;
  page.bind(1);
  RawClient raw;
  // Before listen: no handshake for another protocol.
  EXPECT_FALSE(raw.dial(page, "other/1").ok());
  page.ok({{"op", "listen"}, {"alpn", "other/1"}});
  page.ok({{"op", "listen"}, {"alpn", ""}});  // the sync protocol
  EXPECT_EQ(page.bound()->endpoint.alpns().size(), 2u);
  auto c = raw.dial(page, "other/1");
  ASSERT_TRUE(c.ok()) << c.error();
  RawClient::open(*c);
  auto got = page.ok({{"op", "accept"}, {"alpn", "other/1"}});
  EXPECT_EQ(got.head["remoteEndpointId"], raw.ep.id().to_text());
  // After unlisten the handshake still completes, then the connection is closed with 1.
  page.ok({{"op", "unlisten"}, {"alpn", "other/1"}});
  EXPECT_EQ(page.ok({{"op", "unlisten"}, {"alpn", "none/1"}}).head.dump(), "{}");
  auto late = raw.dial(page, "other/1");
  ASSERT_TRUE(late.ok()) << late.error();
  auto why = run([c = *late]() mutable { return c.closed(); });
  ASSERT_TRUE(why.ok());
  EXPECT_EQ(why->kind, transport::CloseReason::Kind::ApplicationClosed);
  EXPECT_EQ(why->code, 1u);
  EXPECT_EQ(why->reason, "not listening");
  // A handshake that fails (a protocol never offered) is a debug line only.
  EXPECT_FALSE(raw.dial(page, "never/1").ok());
  testing_support::eventually(
      [&] { return logs.text().find("iroh: inbound handshake failed: ") != std::string::npos; });
  EXPECT_NE(logs.text().find("DEBUG quelt_iroh] iroh: inbound handshake failed: "),
            std::string::npos)
      << logs.text();
  // accept without a listener answers null at once.
  EXPECT_TRUE(page.ok({{"op", "accept"}, {"alpn", "other/1"}}).head.is_null());
}

TEST(IrohListen, AcceptsTakeStreamsInOrderAndEndWithTheirListener) {
  Page page;
  page.bind(1);
  page.ok({{"op", "listen"}});
  page.ok({{"op", "listen"}});  // twice: one listener
  RawClient raw;
  raw.ep.set_alpns({"wextaldb/sync-v5"});
  auto c = raw.dial(page, "wextaldb/sync-v5");
  ASSERT_TRUE(c.ok()) << c.error();
  // Two accepts wait; the earlier one gets the earlier stream.
  auto first = page.call_async({{"op", "accept"}});
  std::this_thread::sleep_for(100ms);
  auto second = page.call_async({{"op", "accept"}});
  std::this_thread::sleep_for(100ms);
  // A waiting accept holds up no other call.
  EXPECT_TRUE(page.call({{"op", "status"}}).ok());
  auto s1 = RawClient::open(*c);
  auto r1 = first.get();
  auto s2 = RawClient::open(*c);
  auto r2 = second.get();
  ASSERT_TRUE(r1.ok() && r2.ok());
  EXPECT_EQ(r1->head["id"], "i1");
  EXPECT_EQ(r2->head["id"], "i2");
  // Streams of one connection: distinct ids, one remote id; the frames tell which is which.
  EXPECT_EQ(r1->head["remoteEndpointId"], r2->head["remoteEndpointId"]);
  auto wrote = run([s = s1.send]() mutable -> asio::awaitable<Status> {
    const Bytes frame = encode_frame(Bytes{1});
    co_return co_await s.write_all(frame);
  });
  ASSERT_TRUE(wrote.ok() && wrote->ok());
  page.read("i1");  // the empty frame written at open
  EXPECT_EQ(page.read("i1").payload, Bytes{1});
  // A third stream queued before listen is called again stays queued.
  auto s3 = RawClient::open(*c);
  std::this_thread::sleep_for(200ms);
  page.ok({{"op", "listen"}});
  EXPECT_EQ(page.ok({{"op", "accept"}}).head["id"], "i3");

  // unlisten and a bind (even one that keeps the endpoint) end a waiting accept with null.
  auto waiting = page.call_async({{"op", "accept"}});
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  page.ok({{"op", "unlisten"}});
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get()->head.is_null());
  page.ok({{"op", "listen"}});
  waiting = page.call_async({{"op", "accept"}});
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  page.bind(1);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get()->head.is_null());
  EXPECT_TRUE(page.ok({{"op", "accept"}}).head.is_null());
}

TEST(IrohListen, SixtyFourQueuedStreamsHoldUpTheConnection) {
  Page page;
  RawClient raw;
  auto c = raw.dial_listening(page);
  ASSERT_TRUE(c.ok()) << c.error();
  for (int i = 0; i < 66; ++i) RawClient::open(*c);
  auto bound = page.bound();
  testing_support::eventually([&] { return bound->queued_streams("wextaldb/sync-v5") >= 64; });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bound->queued_streams("wextaldb/sync-v5"), 64u);
  // Each accept makes room for one more; all 66 arrive, in order.
  for (int i = 1; i <= 66; ++i)
    EXPECT_EQ(page.ok({{"op", "accept"}}).head["id"], "i" + std::to_string(i));
  EXPECT_EQ(bound->queued_streams("wextaldb/sync-v5"), 0u);
}

// Streams that no accept took are refused when their listener goes, by unlisten or by a bind
// that keeps the endpoint: the remote's read ends instead of waiting on an open stream.
TEST(IrohListen, StreamsQueuedWhenTheListenerGoesAreResetAtTheRemote) {
  for (const std::string how : {"unlisten", "bind"}) {
    SCOPED_TRACE(how);
    Page page;
    RawClient raw;
    auto c = raw.dial_listening(page);
    ASSERT_TRUE(c.ok()) << c.error();
    auto queued = RawClient::open(*c);
    auto bound = page.bound();
    testing_support::eventually([&] { return bound->queued_streams("wextaldb/sync-v5") >= 1; });
    ASSERT_EQ(bound->queued_streams("wextaldb/sync-v5"), 1u);
    if (how == "unlisten")
      page.ok({{"op", "unlisten"}});
    else
      page.bind(1);  // the same key: the endpoint stays
    auto read = run(
        [r = queued.recv]() mutable -> asio::awaitable<Result<std::optional<size_t>>> {
          std::array<std::uint8_t, 16> buf{};
          co_return co_await r.read(buf);
        },
        15s);
    ASSERT_TRUE(read.ok());
    ASSERT_FALSE(read->ok()) << "the queued stream is still open";
    EXPECT_EQ(read->error(), "stream reset by peer: code 2");
  }
}

TEST(IrohListen, AtMost512OpenStreams) {
  Page page;
  RawClient raw;
  auto c = raw.dial_listening(page);
  ASSERT_TRUE(c.ok()) << c.error();
  for (int i = 1; i <= 512; ++i) {
    RawClient::open(*c);
    ASSERT_EQ(page.ok({{"op", "accept"}}).head["id"], "i" + std::to_string(i));
  }
  EXPECT_EQ(page.ok({{"op", "status"}}).head["openStreams"], 512);
  // The 513th inbound stream is refused, and the remote learns it.
  auto refused = RawClient::open(*c);
  EXPECT_EQ(page.error({{"op", "accept"}}), "too many open Iroh streams");
  auto reset = run([r = refused.recv]() mutable -> asio::awaitable<Result<std::optional<size_t>>> {
    std::array<std::uint8_t, 16> buf{};
    co_return co_await r.read(buf);
  });
  ASSERT_TRUE(reset.ok());
  EXPECT_FALSE(reset->ok());
  // A connect dials, then is refused the same way; the counter does not move.
  auto server = raw_endpoint(61, {"wextaldb/sync-v5"});
  auto accepting = async::spawn_on(async::runtime().workers(), accept_one(server));
  EXPECT_EQ(page.error({{"op", "connect"}, {"peer", ticket_of(server)}}),
            "too many open Iroh streams");
  page.ok({{"op", "close"}, {"id", "i7"}});
  EXPECT_EQ(page.connect(ticket_of(server)), "i513");
  (void)accepting.wait_for(5s);
}

TEST(IrohLan, HintsAreStoredReplacedAndUsedToDialABareId) {
  log::LogCapture logs;
  Page a, b;
  a.bind(1);
  b.bind(2);
  b.ok({{"op", "listen"}});
  const std::string b_id = id_text_of(2);
  EXPECT_EQ(a.ok({{"op", "lanHint"}, {"endpointId", id_text_of(1)}, {"addrs", {"1.2.3.4:5"}}})
                .head.dump(),
            R"({"changed":false})");
  const std::string b_addr = transport::socket_addr_text(addr_of(b).direct[0]);
  const Json hint = {{"op", "lanHint"}, {"endpointId", " " + b_id}, {"addrs", {b_addr, "nope", 7}}};
  EXPECT_EQ(a.ok(hint).head.dump(), R"({"changed":true})");
  EXPECT_EQ(a.ok(hint).head.dump(), R"({"changed":false})");
  EXPECT_NE(logs.text().find("iroh: LAN addresses of " + b_id.substr(0, 10) +
                             " from the shell: Some({" + b_addr + "})"),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(a.ok({{"op", "status"}}).head["lanPeers"], Json::array({b_id}));
  // A bare id is dialled at its hinted address.
  const std::string id = a.connect(b_id);
  EXPECT_EQ(id, "i1");
  a.write(id, Bytes{4, 2});
  b.ok({{"op", "accept"}});
  EXPECT_EQ(b.read("i1").payload, (Bytes{4, 2}));
  // Another address replaces the set; no addresses remove it.
  EXPECT_EQ(a.ok({{"op", "lanHint"}, {"endpointId", b_id}, {"addrs", {"10.1.1.1:9"}}}).head.dump(),
            R"({"changed":true})");
  EXPECT_EQ(a.ok({{"op", "lanHint"}, {"endpointId", b_id}}).head.dump(), R"({"changed":true})");
  EXPECT_EQ(a.ok({{"op", "lanHint"}, {"endpointId", b_id}}).head.dump(), R"({"changed":false})");
  EXPECT_NE(logs.text().find("from the shell: None"), std::string::npos);
  EXPECT_EQ(a.ok({{"op", "status"}}).head["lanPeers"], Json::array());
  EXPECT_EQ(a.error({{"op", "lanHint"}, {"addrs", {"1.2.3.4:5"}}}), "missing endpointId");
  EXPECT_FALSE(a.error({{"op", "lanHint"}, {"endpointId", "xyz"}}).empty());
  // The ticket names our endpoint.
  EXPECT_EQ(transport::parse_ticket(a.ticket())->id.to_text(), id_text_of(1));
}

TEST(IrohLan, AHintKeepsAtMostSixteenAddressesAndLogsAShortLine) {
  log::LogCapture logs;
  Page page;
  page.bind(1);
  Json addrs = Json::array();
  for (int i = 0; i < 2000; ++i)
    addrs.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":9");
  EXPECT_EQ(
      page.ok({{"op", "lanHint"}, {"endpointId", id_text_of(2)}, {"addrs", addrs}}).head.dump(),
      R"({"changed":true})");
  auto id = transport::EndpointId::parse(id_text_of(2));
  ASSERT_TRUE(id.ok());
  auto kept = page.bound()->lan_hints->lan_addrs_of(*id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), kMaxLanAddrs);
  // The first addresses of the list are the ones kept.
  EXPECT_TRUE(kept->count(*transport::parse_socket_addr("10.0.0.1:9")));
  const std::string text = logs.text();
  const auto at = text.find("from the shell: Some({");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(text.find('\n', at) - at, 1000u);
}

}  // namespace
}  // namespace quelt::peer
