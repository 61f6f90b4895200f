/*
 * Reads the peer texts that users enter. White space is trimmed by decoding UTF-8 at both ends;
 * the rest is tried as a ticket and then as an endpoint id.
 */
#include "peer/peer_address.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace quelt::peer {

namespace {

// The two ranges and the table together make up the set: U+2003 falls in the second range, U+3000
// is in the table, and U+200B is in neither, so it is kept.
bool is_unicode_space(std::uint32_t cp) {
  static constexpr std::array<std::uint32_t, 9> kOthers{0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                        0x2029, 0x202F, 0x205F, 0x3000};
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  for (auto o : kOthers)
    if (o == cp) return true;
  return false;
}

// Decodes the code point that starts at `i`; its length in `len` (0 for a bad sequence).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t &len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 0;
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  // The lead byte gives the length. For E3 80 80, n is 3 and the mask 0x0F leaves 3; two steps of
  // six bits then make 0x3000.
  std::size_t n = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  std::uint32_t cp = b0 & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  len = n;
  return cp;
}

// The start of the code point that ends at `end` (exclusive).
std::size_t start_before(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, as a code point has no more than four bytes.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    auto cp = decode_at(text, begin, len);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t at = start_before(text, end);
    std::size_t len = 0;
    auto cp = decode_at(text, at, len);
    // The decoded code point must end exactly at `end`. In 20 80 the step back lands on the space,
    // whose length of 1 does not reach the end, so trimming stops.
    if (len == 0 || at + len != end || !is_unicode_space(cp)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

Result<transport::EndpointAddr> parse_peer_address(std::string_view text) {
  std::string_view rest = trim_unicode_space(text);
  // The prefix is matched in lower case only and removed once.
  if (rest.size() >= 5 && rest.substr(0, 5) == "iroh:") rest.remove_prefix(5);
  // The ticket parser gets the text with its case kept; only the id is tried in lower case.
  if (auto ticket = transport::parse_ticket(rest); ticket.ok()) return std::move(ticket).value();
  if (auto id = transport::EndpointId::parse(ascii_lower(rest)); id.ok())
    return transport::EndpointAddr{*id, std::nullopt, {}};
  return make_error(kInvalidPeerText);
}

// Unlike `parse_peer_address`, this does not strip an "iroh:" prefix.
Result<transport::EndpointId> parse_endpoint_id_text(std::string_view text) {
  return transport::EndpointId::parse(ascii_lower(trim_unicode_space(text)));
}

}  // namespace quelt::peer
