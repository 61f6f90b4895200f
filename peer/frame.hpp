// Frames on a peer stream: a 4-byte big-endian payload length, then the payload. Frames follow
// each other with nothing between them; the sender finishing its side ends the sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace quelt::peer {

// The 4-byte prefix announcing a payload of `n` bytes.
std::array<std::uint8_t, 4> frame_prefix(std::uint32_t n);

// One buffer holding the prefix and the payload.
Bytes encode_frame(ByteView payload);

// The payload length announced by a prefix.
std::uint32_t frame_length(const std::array<std::uint8_t, 4> &prefix);

// "Iroh frame too large: <n>"
std::string frame_too_large_text(std::uint64_t n);

}  // namespace quelt::peer
