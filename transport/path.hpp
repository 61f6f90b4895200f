// Network paths of a connection as the layer reports them. Every path is direct: relayed
// connections are not supported (README.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "transport/endpoint_addr.hpp"
#include "transport/relay_url.hpp"

namespace quelt::transport {

enum class PathKind { Direct, Relay };

struct PathInfo {
  // Distinct per remote/local address pair of one connection; a new id means a new path.
  uint64_t id = 0;
  PathKind kind = PathKind::Direct;
  UdpEndpoint address;              // the remote socket address (Direct)
  std::optional<RelayUrl> relay;    // the relay server (Relay; never produced today)
  std::chrono::nanoseconds rtt{0};  // smoothed round-trip time estimate
};

struct PathSnapshot {
  std::vector<PathInfo> paths;
  std::optional<uint64_t> selected;  // the id of the path the connection sends on
};

// The connection now sends on `path`. Emitted once per change of the selected path.
struct PathEvent {
  PathInfo path;
};

}  // namespace quelt::transport
