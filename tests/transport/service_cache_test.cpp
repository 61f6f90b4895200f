/*
 * Feeds hand-built mDNS messages to a ServiceCache and checks the events it returns and the
 * instances it lists. Messages go in through apply(), which reports what became resolved or
 * removed; expire() drops what has run out of time; resolved() gives the current list. Time is
 * passed in as an argument, so the tests step through seconds or a whole TTL without sleeping. The
 * last two tests also pass a sender address, because the cache limits how much one source may
 * hold.
 */
#include "transport/mdns/service_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quelt::transport::mdns {
namespace {

const std::string kService = "_irohv1._udp.local.";
using Kind = ServiceEvent::Kind;

// Builds the full set a peer sends: PTR from service to instance, SRV from instance to host and
// port, TXT, and one address record per entry. A `ttl` of 0 makes the same set a goodbye.
Message announce(const std::string &label, uint16_t port, std::vector<std::string> addrs,
                 uint32_t ttl = 120) {
  Message m;
  m.response = true;
  const std::string inst = label + "." + kService, host = label + ".local.";
  // The PTR record has false where the others have true: many instances share the service name, so
  // one peer's PTR must not flush those of the others.
  m.records.push_back(Record{kService, kPtr, false, ttl, inst, 0, {}, {}});
  m.records.push_back(Record{inst, kSrv, true, ttl, host, port, {}, {}});
  m.records.push_back(Record{inst, kTxt, true, ttl, "", 0, {"user-data=quelt"}, {}});
  for (auto &a : addrs)
    m.records.push_back(Record{host,
                               a.find(':') == std::string::npos ? kA : kAaaa,
                               true,
                               ttl,
                               "",
                               0,
                               {},
                               asio::ip::make_address(a)});
  return m;
}

TEST(ServiceCache, ResolvesOnceWithAllAddressesAndReportsChangesOnly) {
  ServiceCache cache(kService);
  const auto t0 = Clock::now();
  // The IPv6 address is put first in the message, so finding IPv4 first below shows that the cache
  // orders them.
  auto ev = cache.apply(announce("peer", 4433, {"fe80::1", "10.0.0.2", "10.0.0.1"}), t0);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, Kind::Resolved);
  EXPECT_EQ(ev[0].instance, "peer." + kService);
  EXPECT_EQ(ev[0].port, 4433);
  EXPECT_EQ(ev[0].txt, std::vector<std::string>{"user-data=quelt"});
  ASSERT_EQ(ev[0].addresses.size(), 3u);
  EXPECT_TRUE(ev[0].addresses[0].is_v4() && ev[0].addresses[1].is_v4());  // IPv4 first
  EXPECT_TRUE(cache.apply(announce("peer", 4433, {"fe80::1", "10.0.0.2", "10.0.0.1"}), t0).empty());
  // A new address set replaces the old one (cache flush).
  ev = cache.apply(announce("peer", 4433, {"10.0.0.9"}), t0);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].addresses, std::vector<asio::ip::address>{asio::ip::make_address("10.0.0.9")});
}

TEST(ServiceCache, RemovesOnGoodbyeAndOnExpiry) {
  ServiceCache cache(kService);
  const auto t0 = Clock::now();
  cache.apply(announce("a", 1, {"10.0.0.1"}, 2), t0);
  cache.apply(announce("b", 2, {"10.0.0.2"}, 120), t0);
  EXPECT_EQ(cache.resolved().size(), 2u);
  // Goodbye: TTL 0 removes at once.
  auto ev = cache.apply(announce("b", 2, {"10.0.0.2"}, 0), t0);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, Kind::Removed);
  EXPECT_EQ(ev[0].instance, "b." + kService);
  // Expiry: "a" announced with TTL 2 s.
  EXPECT_TRUE(cache.expire(t0 + std::chrono::seconds(1)).empty());
  // 3 s is past the 2 s TTL of "a"; the check at 1 s was still within it.
  ev = cache.expire(t0 + std::chrono::seconds(3));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, Kind::Removed);
  EXPECT_TRUE(cache.resolved().empty());
}

TEST(ServiceCache, IgnoresQueriesOtherServicesAndIncompleteInstances) {
  ServiceCache cache(kService);
  const auto t0 = Clock::now();
  Message q = announce("peer", 1, {"10.0.0.1"});
  // The records alone would resolve; the cleared response flag is the sole difference.
  q.response = false;
  EXPECT_TRUE(cache.apply(q, t0).empty());
  Message other = announce("peer", 1, {"10.0.0.1"});
  // Changes just the PTR record's name. SRV, TXT and address records still fit kService, but
  // nothing lists the instance under it.
  other.records[0].name = "_http._tcp.local.";
  EXPECT_TRUE(cache.apply(other, t0).empty());
  Message no_addr = announce("lonely", 1, {});
  EXPECT_TRUE(cache.apply(no_addr, t0).empty());
}

// 300 junk instances with a TTL of 4,000 s, from one sender and from 300 senders: a new peer
// announced after them is still resolved, and the junk does not outlive the TTL bound.
TEST(ServiceCache, AFloodOfLongLivedJunkLeavesRoomForANewPeer) {
  for (const bool one_sender : {true, false}) {
    SCOPED_TRACE(one_sender ? "one sender" : "300 senders");
    ServiceCache cache(kService);
    const auto t0 = Clock::now();
    for (int i = 0; i < 300; ++i) {
      const auto from =
          asio::ip::address_v4(0x0a000100u + static_cast<uint32_t>(one_sender ? 0 : i));
      cache.apply(announce("junk" + std::to_string(i), 1, {"10.9.0.1"}, 4000),
                  t0 + std::chrono::milliseconds(i), from);
    }
    EXPECT_LE(cache.resolved().size(),
              one_sender ? ServiceCache::kMaxPerSource : ServiceCache::kMaxInstances);
    auto ev = cache.apply(announce("honest", 7, {"10.0.0.7"}), t0 + std::chrono::seconds(1),
                          asio::ip::make_address("10.0.0.7"));
    // Making room may put other events in the list as well, so the new peer's is searched for.
    bool found = false;
    for (const auto &e : ev)
      found = found || (e.kind == Kind::Resolved && e.instance == "honest." + kService);
    EXPECT_TRUE(found);
    // The honest peer keeps answering; the junk's 4,000 s count as the bound.
    const auto later = t0 + ServiceCache::kMaxTtl - std::chrono::seconds(10);
    cache.apply(announce("honest", 7, {"10.0.0.7"}), later, asio::ip::make_address("10.0.0.7"));
    // The last junk came at 299 ms, so 2 s past the bound is too late for all of it. The honest
    // peer was refreshed 10 s before the bound with a TTL of 120 s and still has time left.
    cache.expire(t0 + ServiceCache::kMaxTtl + std::chrono::seconds(2));
    auto left = cache.resolved();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].instance, "honest." + kService);
  }
}

// 16 sources announce 20 instances each every 0.3 s (more than the table holds) while an
// honest peer announces as peers do (twice, a second apart): the peer stays resolved
// throughout, and the table stays within its bounds.
TEST(ServiceCache, SourcesRefreshingFastCannotPushOutAPeerThatAnnouncesNormally) {
  ServiceCache cache(kService);
  const auto t0 = Clock::now();
  const auto honest = asio::ip::make_address("10.0.0.7");
  const std::string honest_instance = "honest." + kService;
  size_t samples = 0, listed = 0;
  for (int round = 0; round < 5; ++round) {  // 1.5 s
    const auto now = t0 + std::chrono::milliseconds(300 * round);
    // Rounds 0 and 3 are at 0 ms and 900 ms. The peer goes before that round's 16 * 20 = 320 junk
    // announcements, so they all arrive while it is the older entry.
    if (round == 0 || round == 3) cache.apply(announce("honest", 7, {"10.0.0.7"}), now, honest);
    for (uint32_t src = 0; src < 16; ++src)
      for (int i = 0; i < 20; ++i)
        cache.apply(
            announce("junk" + std::to_string(src) + "-" + std::to_string(i), 1, {"10.9.0.1"}), now,
            asio::ip::address_v4(0x0a010000u + src));
    cache.expire(now);
    const auto all = cache.resolved();
    EXPECT_LE(all.size(), ServiceCache::kMaxInstances);
    ++samples;
    if (std::any_of(all.begin(), all.end(),
                    [&](const auto &e) { return e.instance == honest_instance; }))
      ++listed;
  }
  // The peer must be listed in each of the 5 rounds; a single gap fails the test.
  EXPECT_EQ(listed, samples);
}

}  // namespace
}  // namespace quelt::transport::mdns
