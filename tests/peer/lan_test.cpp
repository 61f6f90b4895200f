// LAN state: the hint map, the DNS-SD browser task and the multicast-DNS peer watcher, fed
// with events by hand.
#include <gtest/gtest.h>

#include "base/log_setup.hpp"
#include "peer/lan_discovery.hpp"
#include "peer/lan_hints.hpp"
#include "peer_test_support.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::peer {
namespace {

using namespace std::chrono_literals;
using testing::id_text_of;
using testing_support::eventually;

// How long a fed event may take to be applied: two such waits and the task's end fit in the
// test's 30 s limit.
constexpr auto kApplied = 10s;

// Dereferences the parse result unchecked, so the text for a seed has to parse. Tests call this
// repeatedly with one seed and rely on getting an equal id each time.
transport::EndpointId id_of(std::uint8_t seed) {
  return *transport::EndpointId::parse(id_text_of(seed));
}
// Takes well-formed literals only, with IPv6 in brackets as in "[::1]:9", since the parse result
// is dereferenced unchecked.
transport::UdpEndpoint sa(const char *text) {
  return *transport::parse_socket_addr(text);
}

TEST(PeerLanHints, ReplaceRemoveAndLookup) {
  LanHints hints;
  const auto peer = id_of(2);
  // The result tells whether the stored set changed: true for a new peer, then false below for the
  // same three addresses in another order.
  EXPECT_TRUE(hints.set_peer_lan_addrs(peer, {sa("[::1]:9"), sa("10.0.0.9:1"), sa("10.0.0.2:5")}));
  EXPECT_FALSE(hints.set_peer_lan_addrs(peer, {sa("10.0.0.2:5"), sa("[::1]:9"), sa("10.0.0.9:1")}));
  // IPv4 first, then by address and port.
  EXPECT_EQ(lan_addrs_text(hints.lan_addrs_of(peer)), "Some({10.0.0.2:5, 10.0.0.9:1, [::1]:9})");
  auto records = hints.resolve(peer);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].provenance, "lan-hint");
  EXPECT_EQ(records[0].addr.id, peer);
  EXPECT_EQ(records[0].addr.direct.size(), 3u);
  // A hint carries direct addresses only, so a record made from it names no relay.
  EXPECT_FALSE(records[0].addr.relay_url);
  // A new set replaces the old one; it is not merged.
  EXPECT_TRUE(hints.set_peer_lan_addrs(peer, {sa("10.0.0.3:5")}));
  EXPECT_EQ(lan_addrs_text(hints.lan_addrs_of(peer)), "Some({10.0.0.3:5})");
  EXPECT_TRUE(hints.remove_peer_lan_addrs(peer));
  // Nothing is left to remove, so the second call reports no change. Lookup then gives no value,
  // and resolve gives an empty list, not a record without addresses.
  EXPECT_FALSE(hints.remove_peer_lan_addrs(peer));
  EXPECT_EQ(lan_addrs_text(hints.lan_addrs_of(peer)), "None");
  EXPECT_TRUE(hints.resolve(peer).empty());
}

// Feeds a task with events and waits until it has applied them.
template <class Event>
struct Feed {
  // Must stay declared before stream: members are initialised in declaration order, and stream's
  // initialiser subscribes to source. The tests move stream into the task and keep source to emit
  // and close.
  transport::EventSource<Event> source;
  transport::EventStream<Event> stream = source.subscribe(async::runtime().workers());
};

TEST(PeerLanDiscovery, BrowserResolvesAddsOnceAndRemovalDeletes) {
  log::LogCapture logs;
  auto hints = std::make_shared<LanHints>();
  const auto own = id_of(1), peer = id_of(2);
  Feed<DnsSdEvent> feed;
  auto task = async::spawn_on(async::runtime().workers(),
                              lan_browser_task(std::move(feed.stream), own, hints));
  const std::string suffix = "._irohv1._udp.local.";
  auto resolved = [&](const transport::EndpointId &id, std::vector<asio::ip::address> ips) {
    return DnsSdEvent{DnsSdEvent::Kind::Resolved, id.to_base32() + suffix, std::move(ips), 7000};
  };
  const auto a = asio::ip::make_address("192.168.7.2"), b = asio::ip::make_address("fd00::2");
  feed.source.emit(resolved(own, {a}));  // our own: ignored
  feed.source.emit(DnsSdEvent{DnsSdEvent::Kind::Resolved, "junk" + suffix, {a}, 1});  // ignored
  feed.source.emit(resolved(peer, {a, b}));
  feed.source.emit(resolved(peer, {b, a}));  // the same again: no second log line
  // The first event for this peer can satisfy this wait while the repeat is still queued. The next
  // check holds either way, as both carry the same addresses.
  ASSERT_TRUE(eventually([&] { return hints->lan_addrs_of(peer).has_value(); }, kApplied));
  EXPECT_EQ(lan_addrs_text(hints->lan_addrs_of(peer)), "Some({192.168.7.2:7000, [fd00::2]:7000})");
  // A removal brings no addresses and port 0, so the name alone has to identify the entry to
  // delete.
  feed.source.emit(DnsSdEvent{DnsSdEvent::Kind::Removed, peer.to_base32() + suffix, {}, 0});
  ASSERT_TRUE(eventually([&] { return !hints->lan_addrs_of(peer).has_value(); }, kApplied));
  // Closing the source lets the task end. The checks for absent hints and single log lines wait
  // for that, because earlier they could pass merely because an event was still queued.
  feed.source.close();
  ASSERT_TRUE(task.wait_for(5s).has_value());
  EXPECT_FALSE(hints->lan_addrs_of(own).has_value());
  const std::string text = logs.text();
  const std::string line = "iroh: found " + peer.short_text() + " in the local network (DNS-SD)";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // Equal first and last positions mean one occurrence. The check above is needed too, as both
  // searches return npos when the line is missing.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  EXPECT_NE(text.find("quelt_iroh::lan"), std::string::npos) << text;
}

TEST(PeerLanDiscovery, MdnsWatcherKeepsThePresentPeers) {
  log::LogCapture logs;
  auto peers = std::make_shared<LanPeers>();
  Feed<MdnsPeerEvent> feed;
  auto task =
      async::spawn_on(async::runtime().workers(), watch_mdns_peers(std::move(feed.stream), peers));
  auto count = [&] { return peers->with([](auto &s) { return s.size(); }).value(); };
  feed.source.emit({MdnsPeerEvent::Kind::Discovered, id_of(2)});
  feed.source.emit({MdnsPeerEvent::Kind::Discovered, id_of(2)});
  feed.source.emit({MdnsPeerEvent::Kind::Discovered, id_of(3)});
  // Three events for ids 2, 2 and 3 leave two entries, since a repeated discovery adds nothing.
  ASSERT_TRUE(eventually([&] { return count() == 2; }, kApplied));
  feed.source.emit({MdnsPeerEvent::Kind::Expired, id_of(2)});
  // Id 4 was never discovered, so its expiry must change nothing: two entries less id 2 leave one.
  feed.source.emit({MdnsPeerEvent::Kind::Expired, id_of(4)});
  ASSERT_TRUE(eventually([&] { return count() == 1; }, kApplied));
  feed.source.close();
  ASSERT_TRUE(task.wait_for(5s).has_value());
  const std::string text = logs.text();
  // The newline right after "network" keeps this from matching the browser task's line, which goes
  // on with "(DNS-SD)".
  const std::string line = "iroh: found " + id_of(2).short_text() + " in the local network\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

}  // namespace
}  // namespace quelt::peer
