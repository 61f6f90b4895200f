// The endpoint id that a DNS-SD instance name of a peer carries in its first label.
#pragma once

#include <optional>
#include <string_view>

#include "transport/endpoint_id.hpp"

namespace quelt::peer {

// The first label (the whole name when it has no "."), upper-cased and decoded as unpadded
// base32; it must give exactly 32 bytes that form a valid public key.
std::optional<transport::EndpointId> endpoint_id_from_instance_name(std::string_view name);

}  // namespace quelt::peer
