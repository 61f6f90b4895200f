/*
 * Stores a set of addresses per peer in a locked map and serves them as lookup records. Results
 * leave the lock as copies, so no reference into the map escapes. Changes go through
 * set_peer_lan_addrs, where removal is simply the case of an empty set. If the lock is poisoned,
 * readers answer as if there were no entry.
 */
#include "peer/lan_hints.hpp"

#include <iterator>

#include "peer/constants.hpp"

namespace quelt::peer {

std::vector<transport::LookupRecord> LanHints::resolve(const transport::EndpointId &id) {
  auto addrs = lan_addrs_of(id);
  if (!addrs) return {};
  transport::LookupRecord record;
  record.addr.id = id;
  record.addr.direct.assign(addrs->begin(), addrs->end());
  record.provenance = "lan-hint";
  return {std::move(record)};
}

// Surplus addresses are dropped from the end of the set's order: of 20, the lowest 16 stay.
bool LanHints::set_peer_lan_addrs(const transport::EndpointId &id, LanAddrSet addrs) {
  while (addrs.size() > kMaxLanAddrs) addrs.erase(std::prev(addrs.end()));
  auto changed = peers_.with([&](auto &map) {
    auto it = map.find(id);
    if (addrs.empty()) {
      if (it == map.end()) return false;
      map.erase(it);
      return true;
    }
    if (it == map.end()) {
      map.emplace(id, std::move(addrs));
      return true;
    }
    // An equal set counts as no change, so a repeated sighting returns false and callers can use
    // the result to decide whether to log.
    if (it->second == addrs) return false;
    it->second = std::move(addrs);
    return true;
  });
  return changed.ok() && *changed;
}

bool LanHints::remove_peer_lan_addrs(const transport::EndpointId &id) {
  return set_peer_lan_addrs(id, {});
}

std::optional<LanAddrSet> LanHints::lan_addrs_of(const transport::EndpointId &id) {
  auto found = peers_.with([&](auto &map) -> std::optional<LanAddrSet> {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  return found.ok() ? *found : std::nullopt;
}

std::vector<transport::EndpointId> LanHints::peers() {
  // The map iterates in key order, which makes the list ascending without a sort.
  auto ids = peers_.with([](auto &map) {
    std::vector<transport::EndpointId> out;
    out.reserve(map.size());
    for (const auto &entry : map) out.push_back(entry.first);
    return out;
  });
  return ids.ok() ? *ids : std::vector<transport::EndpointId>{};
}

std::string lan_addrs_text(const std::optional<LanAddrSet> &addrs) {
  if (!addrs) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto &a : *addrs) {
    if (!first) out += ", ";
    first = false;
    out += transport::socket_addr_text(a);
  }
  return out + "})";
}

}  // namespace quelt::peer
