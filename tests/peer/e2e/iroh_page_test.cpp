// WextalNativeShell.iroh from a page in the running shell (headless Chromium): the page binds
// with a fresh key, listens on the sync protocol, echoes the frames of a peer that dials it,
// and connects to a second endpoint whose echo it checks. The second endpoint is a raw QUIC
// endpoint of this test on 127.0.0.1; every packet stays on loopback (multicast DNS off).
#include <gtest/gtest.h>

#include "tests/app/e2e/shell_page.hpp"
#include "tests/peer/peer_test_support.hpp"

namespace quelt::peer {
namespace {

using namespace testing;
using app::e2e::run_scenario;

// Echoes every frame of one stream of one connection until the stream ends; answers how many
// frames it echoed. The page closes its connection ("done") once its own end is acknowledged,
// which may come before or after our end of the stream goes out: ending our side is best
// effort and not part of what is checked.
asio::awaitable<Result<int>> echo_one_connection(transport::Endpoint ep) {
  auto c = co_await accept_one(ep);
  if (!c) co_return std::move(c).take_error();
  auto bi = co_await c->accept_bi();
  if (!bi) co_return std::move(bi).take_error();
  int echoed = 0;
  for (;;) {
    auto f = co_await read_frame(bi->recv);
    if (!f) co_return std::move(f).take_error();
    if (!*f) break;
    const Bytes frame = encode_frame(**f);
    if (auto w = co_await bi->send.write_all(frame); !w) co_return std::move(w).take_error();
    ++echoed;
  }
  (void)co_await bi->send.finish();
  co_return echoed;
}

// Dials the page, sends frames and checks that each comes back.
asio::awaitable<Result<int>> dial_and_check(transport::Endpoint ep, transport::EndpointAddr page,
                                            int frames) {
  auto c = co_await ep.connect(page, "wextaldb/sync-v5", std::chrono::milliseconds(60000));
  if (!c) co_return std::move(c).take_error();
  auto bi = co_await c->open_bi();
  if (!bi) co_return std::move(bi).take_error();
  for (int i = 0; i < frames; ++i) {
    const Bytes sent = pattern(static_cast<std::size_t>(i) * 997 % 70000, i);
    const Bytes frame = encode_frame(sent);
    if (auto w = co_await bi->send.write_all(frame); !w) co_return std::move(w).take_error();
    auto back = co_await read_frame(bi->recv);
    if (!back) co_return std::move(back).take_error();
    if (!*back || **back != sent) co_return make_error("frame " + std::to_string(i) + " differs");
  }
  (void)co_await bi->send.finish();
  // The connection goes with this coroutine: first let the page see our end and end its side.
  auto end = co_await read_frame(bi->recv);
  if (!end) co_return std::move(end).take_error();
  if (*end) co_return make_error("a frame after the last echo");
  co_return frames;
}

TEST(IrohPage, BindsListensEchoesAndConnectsFromThePage) {
  app::e2e::ScratchDir dir;
  auto echo = raw_endpoint(70, {"wextaldb/sync-v5"});
  auto dialer = raw_endpoint(71, {"x"});
  auto echoing = async::spawn_on(async::runtime().workers(), echo_one_connection(echo));
  app::e2e::run_with_page(dir, [&](framework::Application &, app::e2e::ChromiumBackend &backend) {
    ASSERT_TRUE(app::e2e::wait_for_page(backend));
    // A fresh key; no multicast DNS, so nothing leaves loopback. Without lanOnly the bind
    // waits for a home relay first.
    auto bound = run_scenario(backend, R"JS(
      const iroh = window.WextalNativeShell.iroh;
      const key = crypto.getRandomValues(new Uint8Array(32));
      const bound = await iroh.bind(key, { mdns: false });
      await iroh.listen("wextaldb/sync-v5");
      return bound;
    )JS");
    ASSERT_TRUE(bound.contains("value")) << bound.dump();
    const std::string page_id = bound["value"]["endpointId"].get<std::string>();
    const auto port = bound["value"]["port"].get<std::uint16_t>();
    transport::EndpointAddr page{*transport::EndpointId::parse(page_id),
                                 std::nullopt,
                                 {{asio::ip::make_address("127.0.0.1"), port}}};
    auto checking = async::spawn_on(async::runtime().workers(), dial_and_check(dialer, page, 20));

    auto echoed = run_scenario(backend, R"JS(
      const iroh = window.WextalNativeShell.iroh;
      // The peer that dialled us: echo its frames until it ends its side.
      const inbound = await iroh.accept("wextaldb/sync-v5");
      let served = 0;
      for (;;) {
        const frame = await iroh.read(inbound.id);
        if (frame === null) break;
        await iroh.write(inbound.id, frame);
        served += 1;
      }
      await iroh.close(inbound.id);
      // A second endpoint that echoes: every byte must come back.
      const out = await iroh.connect(")JS" + ticket_of(echo) +
                                            R"JS(", "wextaldb/sync-v5");
      let checked = 0;
      for (let i = 0; i < 20; i += 1) {
        const sent = crypto.getRandomValues(new Uint8Array(1 + i * 3001));
        await iroh.write(out.id, sent);
        const back = await iroh.read(out.id);
        if (back === null || back.length !== sent.length || back.some((b, k) => b !== sent[k]))
          throw new Error("echo " + i + " differs");
        checked += 1;
      }
      const info = await iroh.info(out.id);
      await iroh.close(out.id);
      const status = await iroh.status();
      return { served, inboundFrom: inbound.remoteEndpointId, checked,
               remote: out.remoteEndpointId, outgoing: info.outgoing, open: status.openStreams };
    )JS");
    ASSERT_TRUE(echoed.contains("value")) << echoed.dump();
    const auto &v = echoed["value"];
    EXPECT_EQ(v["served"], 20);
    EXPECT_EQ(v["inboundFrom"], dialer.id().to_text());
    EXPECT_EQ(v["checked"], 20);
    EXPECT_EQ(v["remote"], echo.id().to_text());
    EXPECT_EQ(v["outgoing"], true);
    EXPECT_EQ(v["open"], 0);
    auto checked = checking.wait_for(90s);
    ASSERT_TRUE(checked && checked->ok()) << "the dialling peer did not finish";
    ASSERT_TRUE((*checked)->ok()) << (*checked)->error();
    EXPECT_EQ(***checked, 20);
  });
  auto done = echoing.wait_for(90s);
  ASSERT_TRUE(done && done->ok()) << "the echoing peer did not finish";
  ASSERT_TRUE((*done)->ok()) << (*done)->error();
  EXPECT_EQ(***done, 20);
}

}  // namespace
}  // namespace quelt::peer
