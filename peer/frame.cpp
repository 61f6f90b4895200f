#include "peer/frame.hpp"

#include <algorithm>

namespace quelt::peer {

Bytes encode_frame(ByteView payload) {
  Bytes out(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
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
