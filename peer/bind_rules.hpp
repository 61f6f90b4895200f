// The pure rules of a bind: the key check, the keep-or-replace decision and the relay list.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "transport/endpoint_addr.hpp"
#include "transport/relay_url.hpp"

namespace quelt::peer {

// "Iroh secret key must be 32 bytes, got <n>" unless the payload is exactly 32 bytes.
Status check_secret_key_length(ByteView payload);

struct BindSwitches {
  bool mdns = true;
  bool lan_only = false;
};

// What the bound endpoint was bound with.
struct BoundShape {
  bool same_key = false;
  bool mdns_active = false;
  bool lan_only = false;
};

// The bound endpoint stays when its key is the same, multicast DNS is in force or not asked
// for, and lanOnly is the same.
bool keeps_endpoint(const BoundShape &bound, const BindSwitches &asked);

// The relay list made from the URLs, in order; the layer's message for the first URL that is
// not a valid relay URL.
Result<std::vector<transport::RelayUrl>> relay_map(const std::vector<std::string> &urls);

// "[a, b]" of socket address texts.
std::string socket_list_text(const std::vector<transport::UdpEndpoint> &sockets);

}  // namespace quelt::peer
