/*
 * Builds and reads the length prefix by shifting, so the result does not depend on the machine's
 * byte order; 258 becomes 0, 0, 1, 2.
 */
#include "peer/frame.hpp"

#include <algorithm>

namespace quelt::peer {

std::array<std::uint8_t, 4> frame_prefix(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

Bytes encode_frame(ByteView payload) {
  // The cast keeps the low 32 bits of the size, and no limit is checked here; that is up to the
  // caller.
  const auto prefix = frame_prefix(static_cast<std::uint32_t>(payload.size()));
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::uint32_t frame_length(const std::array<std::uint8_t, 4> &p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

std::string frame_too_large_text(std::uint64_t n) {
  return "Iroh frame too large: " + std::to_string(n);
}

}  // namespace quelt::peer
