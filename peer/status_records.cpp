/*
 * Turns plain facts and path snapshots into the JSON heads of info and status. The callers gather
 * the values first, so these functions only format them, and `info_object` also hands back the
 * updated ever-direct flag for its caller to store.
 */
#include "peer/status_records.hpp"

#include "peer/path_text.hpp"

namespace quelt::peer {

Json path_object(const transport::PathInfo &path, bool selected) {
  Json o = Json::object();
  o["kind"] = path_kind(path);
  o["address"] = path_address_text(path);
  o["selected"] = selected;
  // Whole milliseconds, rounded down: 1.9 ms gives 1, and 400 µs gives 0.
  o["rttMs"] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(path.rtt).count());
  return o;
}

Json info_object(const StreamFacts &facts, const transport::PathSnapshot &snapshot,
                 bool &ever_direct_now) {
  Json paths = Json::array();
  Json selected = nullptr;
  for (const auto &p : snapshot.paths) {
    const bool is_selected = snapshot.selected && *snapshot.selected == p.id;
    Json o = path_object(p, is_selected);
    // Copied before `o` is moved into the list, so the selected path appears in both places. It
    // stays null when no listed path has the selected id.
    if (is_selected && selected.is_null()) selected = o;
    paths.push_back(std::move(o));
  }
  // Read before `selected` is moved into the reply below. If the connection was direct earlier and
  // is on a relay now, "direct" is false and "everDirect" true.
  const bool direct = selected.is_object() && selected["kind"] == "direct";
  ever_direct_now = facts.ever_direct || direct;
  Json info = Json::object();
  info["remoteEndpointId"] = facts.remote_id.to_text();
  info["outgoing"] = facts.outgoing;
  info["direct"] = direct;
  info["everDirect"] = ever_direct_now;
  info["selected"] = std::move(selected);
  info["paths"] = std::move(paths);
  info["ageMs"] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(facts.age).count());
  return info;
}

Json status_object(const EndpointFacts &facts) {
  Json direct = Json::array();
  for (const auto &a : facts.addr.direct) direct.push_back(transport::socket_addr_text(a));
  Json bound = Json::array();
  for (const auto &a : facts.bound_sockets) bound.push_back(transport::socket_addr_text(a));
  Json peers = Json::array();
  for (const auto &id : facts.lan_peers) peers.push_back(id.to_text());
  Json o = Json::object();
  o["endpointId"] = facts.id.to_text();
  // The key is written as null when there is no relay, so it is present in every reply built here.
  if (facts.addr.relay_url)
    o["homeRelay"] = facts.addr.relay_url->text();
  else
    o["homeRelay"] = nullptr;
  o["directAddresses"] = std::move(direct);
  o["boundSockets"] = std::move(bound);
  o["mdns"] = facts.mdns_active;
  o["lanPeers"] = std::move(peers);
  o["openStreams"] = facts.open_streams;
  return o;
}

Json unbound_status() {
  Json o = Json::object();
  o["bound"] = false;
  return o;
}

}  // namespace quelt::peer
