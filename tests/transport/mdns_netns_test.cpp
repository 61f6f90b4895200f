// Multicast DNS between endpoints inside a private network namespace (never on the
// machine's real interfaces).
#include <gtest/gtest.h>

#include <asio/ip/multicast.hpp>
#include <atomic>
#include <iostream>
#include <thread>

#include "netns.hpp"
#include "test_support.hpp"
#include "transport/dns_sd_browser.hpp"
#include "transport/mdns/dns_message.hpp"
#include "transport/mdns_lookup.hpp"

namespace quelt::transport {
namespace {

using namespace testing;

mdns::Timing fast_timing() {
  mdns::Timing t;
  t.first_query_interval = std::chrono::milliseconds(200);
  t.tick = std::chrono::milliseconds(100);
  return t;
}

EndpointOptions netns_options(uint8_t seed) {
  EndpointOptions o;
  o.secret_key = key_from(seed);
  o.alpns = {"test/1"};
  o.user_data = "quelt";
  o.bind_v6.reset();  // the namespace has IPv4 loopback only
  return o;
}

TEST(MdnsNetns, TwoEndpointsFindEachOtherConnectAndSeeEachOtherExpire) {
  auto skip = in_private_netns([] {
    Endpoint a = bind_or_fail(netns_options(1));
    Endpoint b = bind_or_fail(netns_options(2));
    auto la = MdnsLookup::create(a, fast_timing());
    auto lb = MdnsLookup::create(b, fast_timing());
    ASSERT_TRUE(la) << la.error();
    ASSERT_TRUE(lb) << lb.error();
    auto ea = (*la)->subscribe();
    auto eb = (*lb)->subscribe();
    (*a.address_lookup())->add(*la);
    run([&]() -> asio::awaitable<void> {
      auto seen_by_a = co_await ea.next();
      CO_ASSERT(seen_by_a, "a saw nothing");
      EXPECT_EQ(seen_by_a->kind, MdnsEvent::Kind::Discovered);
      EXPECT_EQ(seen_by_a->id, b.id());
      EXPECT_EQ(seen_by_a->user_data, std::optional<std::string>("quelt"));
      CO_ASSERT(!seen_by_a->addrs.empty(), "");
      EXPECT_EQ(seen_by_a->addrs[0].port(), b.bound_sockets()[0].port());
      auto seen_by_b = co_await eb.next();
      CO_ASSERT(seen_by_b, "b saw nothing");
      EXPECT_EQ(seen_by_b->id, a.id());

      // A subscriber that comes later first hears of the peers already known.
      auto late = (*la)->subscribe();
      auto known = co_await late.next();
      CO_ASSERT(known, "the late subscriber heard nothing");
      EXPECT_EQ(known->kind, MdnsEvent::Kind::Discovered);
      EXPECT_EQ(known->id, b.id());

      // Dialling b by its id alone: the multicast-DNS lookup supplies the address.
      auto in_b = std::make_shared<bool>(false);
      co_await spawn([](Endpoint b) -> asio::awaitable<void> { (void)co_await accept_one(b); }(b),
                     in_b);
      auto conn = co_await a.connect({b.id(), std::nullopt, {}}, "test/1", 5s);
      CO_ASSERT(conn, conn.error());
      EXPECT_EQ(conn->remote_id(), b.id());

      // b goes away: a sees it expire.
      co_await b.close();
      auto gone = co_await ea.next();
      CO_ASSERT(gone, "no expiry event");
      EXPECT_EQ(gone->kind, MdnsEvent::Kind::Expired);
      EXPECT_EQ(gone->id, b.id());
      EXPECT_TRUE((*la)->resolve(b.id()).empty());
      // b's own stream ended with its endpoint.
      auto after = co_await eb.next();
      EXPECT_FALSE(after);
    }());
  });
  if (skip) GTEST_SKIP() << *skip;
}

TEST(MdnsNetns, DnsSdBrowserResolvesAndRemovesInstances) {
  auto skip = in_private_netns([] {
    Endpoint a = bind_or_fail(netns_options(3));
    auto browser = DnsSdBrowser::create();
    ASSERT_TRUE(browser);
    auto events = browser->browse(kMdnsServiceType, fast_timing());
    ASSERT_TRUE(events) << events.error();
    EXPECT_FALSE(browser->browse(kMdnsServiceType));  // once per browser
    auto la = MdnsLookup::create(a, fast_timing());
    ASSERT_TRUE(la) << la.error();
    run([&]() -> asio::awaitable<void> {
      auto e = co_await events->next();
      CO_ASSERT(e, "nothing resolved");
      EXPECT_EQ(e->kind, BrowseEvent::Kind::Resolved);
      EXPECT_EQ(endpoint_id_of_instance(e->instance), a.id());
      EXPECT_EQ(e->instance, a.id().to_base32() + "._irohv1._udp.local.");
      EXPECT_EQ(e->port, a.bound_sockets()[0].port());
      CO_ASSERT(!e->addresses.empty(), "");
      EXPECT_EQ(e->addresses[0], asio::ip::make_address("127.0.0.1"));
      // A browser that starts after the announcements finds the instance through the
      // answer to its query.
      co_await sleep_for(1200ms);
      auto late = DnsSdBrowser::create();
      CO_ASSERT(late, "");
      auto late_events = late->browse(kMdnsServiceType, fast_timing());
      CO_ASSERT(late_events, late_events.error());
      auto found = co_await late_events->next();
      CO_ASSERT(found, "the late browser found nothing");
      EXPECT_EQ(found->instance, e->instance);
      late->shutdown();
      (*la)->shutdown();
      auto removed = co_await events->next();
      CO_ASSERT(removed, "nothing removed");
      EXPECT_EQ(removed->kind, BrowseEvent::Kind::Removed);
      EXPECT_EQ(removed->instance, e->instance);
      browser->shutdown();
      EXPECT_FALSE(co_await events->next());
    }());
  });
  if (skip) GTEST_SKIP() << *skip;
}

// Announces 32 made-up instances from each of `sources` loopback addresses every 300 ms, on
// a thread of its own, until destroyed. The sources take turns through the 300 ms, as senders
// on many hosts would: sent in one burst, most of the announcements would overflow the
// receiving socket's buffer, and the same few sources would get through every time.
class CacheFlooder {
 public:
  explicit CacheFlooder(int sources) {
    for (int i = 0; i < sources; ++i) {
      asio::ip::udp::socket s(
          io_,
          asio::ip::udp::endpoint(asio::ip::address_v4(0x7f000002u + static_cast<uint32_t>(i)), 0));
      s.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::loopback()));
      s.set_option(asio::ip::multicast::enable_loopback(true));
      socks_.push_back(std::move(s));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~CacheFlooder() {
    stop_ = true;
    thread_.join();
  }
  size_t sent() const { return sent_.load(); }

 private:
  void run() {
    const asio::ip::udp::endpoint group(asio::ip::make_address("224.0.0.251"), 5353);
    constexpr auto kPeriod = std::chrono::milliseconds(300);
    auto round = std::chrono::steady_clock::now();
    while (!stop_) {
      for (size_t s = 0; s < socks_.size() && !stop_; ++s) {
        for (int i = 0; i < 32; ++i) {
          const std::string label = "flood" + std::to_string(s) + "x" + std::to_string(i);
          const std::string inst = label + "." + std::string(kMdnsServiceType),
                            host = label + ".local.";
          mdns::Message m;
          m.response = true;
          m.records.push_back(
              mdns::Record{std::string(kMdnsServiceType), mdns::kPtr, false, 120, inst, 0, {}, {}});
          m.records.push_back(mdns::Record{inst, mdns::kSrv, true, 120, host, 9, {}, {}});
          m.records.push_back(mdns::Record{inst, mdns::kTxt, true, 120, "", 0, {"x=1"}, {}});
          m.records.push_back(mdns::Record{
              host, mdns::kA, true, 120, "", 0, {}, asio::ip::make_address("127.0.0.1")});
          auto wire = mdns::encode(m);
          if (!wire) continue;
          asio::error_code ec;
          socks_[s].send_to(asio::buffer(*wire), group, 0, ec);
          if (!ec) ++sent_;
        }
        std::this_thread::sleep_until(round + kPeriod * (s + 1) / socks_.size());
      }
      round += kPeriod;
    }
  }

  asio::io_context io_;
  std::vector<asio::ip::udp::socket> socks_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// 16 sources announce 32 instances each every 300 ms, twice what a cache keeps, while an
// honest peer announces as peers do: the peer stays listed for the whole flood, also through
// the growing pauses between the watcher's queries, which the peer answers.
TEST(MdnsNetns, APeerStaysListedWhileManySourcesFloodTheCache) {
  auto skip = in_private_netns([] {
    Endpoint watcher = bind_or_fail(netns_options(7)), peer = bind_or_fail(netns_options(8));
    auto lw = MdnsLookup::create(watcher, fast_timing());
    auto lp = MdnsLookup::create(peer);  // the usual timing
    ASSERT_TRUE(lw) << lw.error();
    ASSERT_TRUE(lp) << lp.error();
    run(
        [&]() -> asio::awaitable<void> {
          auto listed = [&] { return !(*lw)->resolve(peer.id()).empty(); };
          const bool found = co_await eventually(listed, 30s);
          CO_ASSERT(found, "the watcher never listed the peer");
          CacheFlooder flooder(16);
          const bool flooding = co_await eventually([&] { return flooder.sent() >= 2048; }, 30s);
          CO_ASSERT(flooding, "the flooder sent only " << flooder.sent() << " announcements");
          size_t samples = 0, seen = 0;
          for (const auto end = std::chrono::steady_clock::now() + 30s;
               std::chrono::steady_clock::now() < end;) {
            ++samples;
            if (listed()) ++seen;
            co_await sleep_for(100ms);
          }
          std::cout << "the peer was listed in " << seen << " of " << samples
                    << " samples during the flood (" << flooder.sent() << " announcements)\n";
          EXPECT_EQ(seen, samples);
        }(),
        90s);
  });
  if (skip) GTEST_SKIP() << *skip;
}

TEST(EndpointNetns, BindsIpv4AndIpv6SocketsAndDialsOverEither) {
  auto skip = in_private_netns([] {
    EndpointOptions so;
    so.secret_key = key_from(5);
    so.alpns = {"test/1"};
    EndpointOptions co = so;
    co.secret_key = key_from(6);
    Endpoint server = bind_or_fail(so), client = bind_or_fail(co);
    const auto socks = server.bound_sockets();
    ASSERT_EQ(socks.size(), 2u);
    EXPECT_TRUE(socks[0].address().is_v4() && socks[0].address().is_unspecified());
    EXPECT_TRUE(socks[1].address().is_v6() && socks[1].address().is_unspecified());
    EXPECT_NE(socks[0].port(), socks[1].port());
    run([&]() -> asio::awaitable<void> {
      auto accepted = std::make_shared<bool>(false);
      // The server keeps its connections until the test ends: a connection whose last handle
      // goes is closed, and the client's path query must not race that close.
      auto kept = std::make_shared<std::vector<Connection>>();
      co_await spawn(
          [](Endpoint ep, std::shared_ptr<std::vector<Connection>> kept) -> asio::awaitable<void> {
            for (int i = 0; i < 2; ++i) {
              auto in = co_await ep.accept();
              if (!in) co_return;
              auto c = in->accept();
              if (!c) continue;
              auto conn = co_await c->handshake();
              if (conn) kept->push_back(std::move(*conn));
            }
          }(server, kept),
          accepted);
      // (No braced lists in this coroutine: g++ 12 cannot keep their arrays in the frame.)
      std::vector<asio::ip::address> addrs;
      addrs.push_back(asio::ip::make_address("::1"));
      addrs.push_back(asio::ip::make_address("127.0.0.1"));
      for (const auto &addr : addrs) {
        const uint16_t port = addr.is_v6() ? socks[1].port() : socks[0].port();
        EndpointAddr target{server.id(), std::nullopt, {}};
        target.direct.emplace_back(addr, port);
        auto c = co_await client.connect(target, "test/1", 5s);
        CO_ASSERT(c, addr.to_string() << ": " << c.error());
        auto snap = co_await c->paths();
        CO_ASSERT(!snap.paths.empty(), "");
        EXPECT_EQ(snap.paths[0].address.address(), addr);
      }
    }());
  });
  if (skip) GTEST_SKIP() << *skip;
}

}  // namespace
}  // namespace quelt::transport
