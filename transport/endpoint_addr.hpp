// Where an endpoint can be reached: its id, an optional relay URL and direct UDP socket
// addresses; the text of a socket address; and our own ticket text form of an endpoint address.
#pragma once

#include <asio/ip/udp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "transport/endpoint_id.hpp"
#include "transport/relay_url.hpp"

namespace quelt::transport {

using UdpEndpoint = asio::ip::udp::endpoint;

struct EndpointAddr {
  EndpointId id;
  std::optional<RelayUrl> relay_url;
  std::vector<UdpEndpoint> direct;
};

// "1.2.3.4:5" for IPv4, "[::1]:5" for IPv6 (scope ids kept as "%<n>").
std::string socket_addr_text(const UdpEndpoint &addr);
// Parses exactly "<IPv4>:<port>" or "[<IPv6>]:<port>" (port 0..65535 in decimal); no trimming.
std::optional<UdpEndpoint> parse_socket_addr(std::string_view text);

// Ticket text: "endpoint" followed by lower-case base32 of a versioned binary record (id,
// relay URL, up to 32 direct addresses). It is never 52 or 64 characters long and always holds
// letters outside the hex digits, so it never parses as an endpoint id.
std::string ticket_text(const EndpointAddr &addr);
// Parses a ticket text (base32 part in either case). Bounded: at most 4096 characters.
Result<EndpointAddr> parse_ticket(std::string_view text);

}  // namespace quelt::transport
