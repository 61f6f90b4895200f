/*
 * Converts socket addresses and whole endpoint addresses to text and back. The ticket functions
 * share one binary layout: version, key bytes, relay length and text, address count, then family,
 * address and port for each entry, integers high byte first. Writer and reader must change
 * together, and the relay and address limits bind both, so that what one writes stays within what
 * the other accepts.
 */
#include "transport/endpoint_addr.hpp"

#include <fmt/format.h>

#include <asio/ip/address.hpp>

#include "transport/base32.hpp"

namespace quelt::transport {

namespace {
constexpr std::string_view kTicketPrefix = "endpoint";
constexpr uint8_t kTicketVersion = 0;
// The largest record is 1 + 32 + 2 + 1024 + 1 + 32 * 19 = 1668 bytes, or 2669 base32 characters
// and 2677 with the prefix, so a ticket at the relay and address limits still fits.
constexpr size_t kMaxTicketText = 4096;
constexpr size_t kMaxTicketAddrs = 32;
constexpr size_t kMaxRelayUrl = 1024;

// Accepts leading zeros ("00080" gives 80) but no sign or space. The five-digit cap keeps the sum
// at 99999 or below, so it cannot overflow before the range check; `port` is left alone on
// failure.
bool parse_port(std::string_view text, uint16_t &port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}
}  // namespace

std::string socket_addr_text(const UdpEndpoint &addr) {
  const auto a = addr.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), addr.port());
  return fmt::format("{}:{}", a.to_string(), addr.port());
}

std::optional<UdpEndpoint> parse_socket_addr(std::string_view text) {
  std::string_view host, port;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The bound on `close + 1` comes before the index, so "[::1]" ends here. For "[::1]:5" `close`
    // is 4, the host is "::1" and the port text starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    v6 = true;
  } else {
    const size_t colon = text.find(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told
    // apart.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
      return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  uint16_t p = 0;
  if (!parse_port(port, p)) return std::nullopt;
  asio::error_code ec;
  if (v6) {
    auto a = asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
    return UdpEndpoint(a, p);
  }
  // Only dotted-quad with four parts; inet_pton already refuses shorthand forms.
  auto a = asio::ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return UdpEndpoint(a, p);
}

std::string ticket_text(const EndpointAddr &addr) {
  std::vector<uint8_t> b;
  b.push_back(kTicketVersion);
  b.insert(b.end(), addr.id.bytes().begin(), addr.id.bytes().end());
  std::string relay = addr.relay_url ? addr.relay_url->text() : std::string();
  // parse_ticket refuses a longer URL, so it is left out and the rest of the ticket stays usable;
  // length 0 stands for no relay.
  if (relay.size() > kMaxRelayUrl) relay.clear();
  b.push_back(static_cast<uint8_t>(relay.size() >> 8));
  b.push_back(static_cast<uint8_t>(relay.size()));
  b.insert(b.end(), relay.begin(), relay.end());
  // Addresses past the 32nd are dropped, in list order, and the count fits its single byte.
  const size_t n = std::min(addr.direct.size(), kMaxTicketAddrs);
  b.push_back(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const auto &ep = addr.direct[i];
    if (ep.address().is_v4()) {
      b.push_back(4);
      auto bytes = ep.address().to_v4().to_bytes();
      b.insert(b.end(), bytes.begin(), bytes.end());
    } else {
      b.push_back(6);
      auto bytes = ep.address().to_v6().to_bytes();
      b.insert(b.end(), bytes.begin(), bytes.end());
    }
    b.push_back(static_cast<uint8_t>(ep.port() >> 8));
    b.push_back(static_cast<uint8_t>(ep.port()));
  }
  return std::string(kTicketPrefix) + base32_encode(b);
}

Result<EndpointAddr> parse_ticket(std::string_view text) {
  if (text.size() > kMaxTicketText) return make_error("invalid ticket: too long");
  if (text.substr(0, kTicketPrefix.size()) != kTicketPrefix)
    return make_error("invalid ticket: missing prefix");
  auto bytes = base32_decode(text.substr(kTicketPrefix.size()));
  if (!bytes) return make_error("invalid ticket: not base32");
  const auto &b = *bytes;
  size_t p = 0;
  // The reads below come after this check, which keeps `p` within `b`.
  auto need = [&](size_t n) { return p + n <= b.size(); };
  if (!need(1) || b[p++] != kTicketVersion) return make_error("invalid ticket: unknown version");
  if (!need(kKeyLength)) return make_error("invalid ticket: truncated");
  auto id = EndpointId::from_bytes(std::span<const uint8_t>(b.data() + p, kKeyLength));
  if (!id.ok()) return make_error("invalid ticket: " + id.error());
  p += kKeyLength;
  EndpointAddr addr{*id, std::nullopt, {}};
  if (!need(2)) return make_error("invalid ticket: truncated");
  const size_t relay_len = static_cast<size_t>(b[p]) << 8 | b[p + 1];
  p += 2;
  // The two length bytes can claim up to 65535, so the cap is tested before the text is read.
  if (relay_len > kMaxRelayUrl || !need(relay_len)) return make_error("invalid ticket: truncated");
  if (relay_len > 0) {
    auto url =
        RelayUrl::parse(std::string_view(reinterpret_cast<const char *>(b.data() + p), relay_len));
    if (!url.ok()) return make_error("invalid ticket: " + url.error());
    addr.relay_url = *url;
  }
  p += relay_len;
  if (!need(1)) return make_error("invalid ticket: truncated");
  const size_t count = b[p++];
  if (count > kMaxTicketAddrs) return make_error("invalid ticket: too many addresses");
  for (size_t i = 0; i < count; ++i) {
    if (!need(1)) return make_error("invalid ticket: truncated");
    const uint8_t family = b[p++];
    if (family == 4) {
      // Covers the 4 address bytes and the 2 port bytes at once, so the reads below need no check
      // of their own.
      if (!need(6)) return make_error("invalid ticket: truncated");
      asio::ip::address_v4::bytes_type a;
      std::copy(b.begin() + p, b.begin() + p + 4, a.begin());
      p += 4;
      addr.direct.emplace_back(asio::ip::address_v4(a),
                               static_cast<uint16_t>(b[p] << 8 | b[p + 1]));
      p += 2;
    } else if (family == 6) {
      if (!need(18)) return make_error("invalid ticket: truncated");
      asio::ip::address_v6::bytes_type a;
      std::copy(b.begin() + p, b.begin() + p + 16, a.begin());
      p += 16;
      addr.direct.emplace_back(asio::ip::address_v6(a),
                               static_cast<uint16_t>(b[p] << 8 | b[p + 1]));
      p += 2;
    } else {
      return make_error("invalid ticket: unknown address family");
    }
  }
  // The record must end exactly here: extra bytes make the ticket invalid instead of being
  // ignored.
  if (p != b.size()) return make_error("invalid ticket: trailing bytes");
  return addr;
}

}  // namespace quelt::transport
