// Peer texts that `connect` accepts: an endpoint ticket or an endpoint id, either of them
// behind an optional "iroh:" prefix, with white space around.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "transport/endpoint_addr.hpp"

namespace quelt::peer {

inline constexpr const char *kInvalidPeerText =
    "Enter a valid Iroh endpoint id or ticket (or iroh:<id>).";

// A ticket gives its address; a bare id gives the id with no addresses (the endpoint's address
// lookups supply them). Fails with kInvalidPeerText.
Result<transport::EndpointAddr> parse_peer_address(std::string_view text);

// Removes Unicode white space (UTF-8) from both ends.
std::string_view trim_unicode_space(std::string_view text);

// Parses an endpoint id after trimming white space and lower-casing A-Z; the layer's parse
// error otherwise.
Result<transport::EndpointId> parse_endpoint_id_text(std::string_view text);

}  // namespace quelt::peer
