/*
 * Checks and decisions of a bind, computed from the arguments alone, without shared state or I/O.
 */
#include "peer/bind_rules.hpp"

#include "peer/constants.hpp"
#include "transport/endpoint_addr.hpp"

namespace quelt::peer {

Status check_secret_key_length(ByteView payload) {
  if (payload.size() == kSecretKeyLength) return {};
  return make_error("Iroh secret key must be " + std::to_string(kSecretKeyLength) + " bytes, got " +
                    std::to_string(payload.size()));
}

bool keeps_endpoint(const BoundShape &bound, const BindSwitches &asked) {
  // Active mDNS satisfies a bind that does not ask for it, but inactive mDNS does not satisfy one
  // that does. lan_only must match in both directions.
  return bound.same_key && (bound.mdns_active || !asked.mdns) && bound.lan_only == asked.lan_only;
}

Result<std::vector<transport::RelayUrl>> relay_map(const std::vector<std::string> &urls) {
  std::vector<transport::RelayUrl> out;
  out.reserve(urls.size());
  for (const auto &url : urls) {
    // One bad URL discards the whole list; an empty input gives an empty list.
    QUELT_TRY(parsed, transport::RelayUrl::parse(url));
    out.push_back(std::move(parsed));
  }
  return out;
}

std::string socket_list_text(const std::vector<transport::UdpEndpoint> &sockets) {
  std::string out = "[";
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (i) out += ", ";
    out += transport::socket_addr_text(sockets[i]);
  }
  return out + "]";
}

}  // namespace quelt::peer
