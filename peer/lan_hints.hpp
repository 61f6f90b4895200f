// LAN hints: the socket addresses at which peers were seen on the local network, by endpoint
// id. The page adds them (op lanHint) and so does the DNS-SD browser; the endpoint consults
// them as an address lookup when it dials a bare endpoint id. Copies share one map.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/poison_lock.hpp"
#include "transport/address_lookup.hpp"
#include "transport/endpoint_addr.hpp"

namespace quelt::peer {

// IPv4 before IPv6, then by address and port; duplicates collapse.
using LanAddrSet = std::set<transport::UdpEndpoint>;

class LanHints : public transport::AddressLookup {
 public:
  // One record with the peer's addresses (provenance "lan-hint"), none when it has no entry.
  std::vector<transport::LookupRecord> resolve(const transport::EndpointId &id) override;

  // A non-empty set replaces the peer's entry (its first kMaxLanAddrs addresses), an empty
  // one removes it. True when the map changed; false also when the lock is poisoned.
  bool set_peer_lan_addrs(const transport::EndpointId &id, LanAddrSet addrs);
  bool remove_peer_lan_addrs(const transport::EndpointId &id);
  // A copy of the peer's set; none when it has no entry (or the lock is poisoned).
  std::optional<LanAddrSet> lan_addrs_of(const transport::EndpointId &id);
  // The ids that have an entry, ascending; none when the lock is poisoned.
  std::vector<transport::EndpointId> peers();

 private:
  async::PoisonLock<std::map<transport::EndpointId, LanAddrSet>> peers_{LockRank::kLanHints};
};

// "Some({1.2.3.4:5, [::1]:6})" for a set, "None" for none.
std::string lan_addrs_text(const std::optional<LanAddrSet> &addrs);

}  // namespace quelt::peer
