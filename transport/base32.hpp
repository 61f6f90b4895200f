// RFC 4648 base32 without padding. Endpoint ids use it in multicast-DNS instance names and as
// one of their two text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::transport {

// Lower-case base32 text of the bytes, no padding.
std::string base32_encode(std::span<const uint8_t> bytes);

// Decodes base32 text without padding; letters of either case. Fails (nullopt) on any other
// character, on a length that no byte string encodes to, and on non-zero trailing bits.
std::optional<std::vector<uint8_t>> base32_decode(std::string_view text);

}  // namespace quelt::transport
