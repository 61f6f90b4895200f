// The reply heads of info and status, built from snapshots (no I/O), keys in their order.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/frame_json.hpp"
#include "transport/endpoint_addr.hpp"
#include "transport/path.hpp"

namespace quelt::peer {

using Json = frame::Json;

// {"kind", "address", "selected", "rttMs"}
Json path_object(const transport::PathInfo &path, bool selected);

struct StreamFacts {
  transport::EndpointId remote_id;
  bool outgoing = false;
  bool ever_direct = false;  // before this snapshot
  std::chrono::nanoseconds age{0};
};

// {"remoteEndpointId", "outgoing", "direct", "everDirect", "selected", "paths", "ageMs"}; the
// ever-direct flag is also set when the selected path is direct (`ever_direct_now`).
Json info_object(const StreamFacts &facts, const transport::PathSnapshot &snapshot,
                 bool &ever_direct_now);

struct EndpointFacts {
  transport::EndpointId id;
  transport::EndpointAddr addr;  // current address information
  std::vector<transport::UdpEndpoint> bound_sockets;
  bool mdns_active = false;
  std::set<transport::EndpointId> lan_peers;  // both sources merged
  std::size_t open_streams = 0;
};

// {"endpointId", "homeRelay", "directAddresses", "boundSockets", "mdns", "lanPeers",
// "openStreams"}
Json status_object(const EndpointFacts &facts);

// {"bound": false}
Json unbound_status();

}  // namespace quelt::peer
