// Byte buffers and standard padded Base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", "=" padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}
inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Always padded to a multiple of four characters; zero bytes give the empty text.
std::string base64_encode(ByteView bytes);
// Whether the Base64 codec may use the processor's vector instructions (it does by default
// where they exist); answers whether it has them. The portable code gives the same results, so
// this only lets both be compared.
bool base64_use_vectors(bool allowed);
// The length of that text.
constexpr size_t base64_encoded_size(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}
// The same text written at `out`, which has room for base64_encoded_size(bytes.size()) of them:
// for a caller that puts the text inside a larger one without copying it there.
void base64_encode_to(ByteView bytes, char *out);

// Accepts only the canonical padded form: length a multiple of four, padding only where the
// encoder puts it, zero bits beyond the data in the last character, and no other character
// (no white space, no line break, no URL-safe letters). The empty text gives zero bytes.
// Fails with "invalid base64: <reason>".
Result<Bytes> base64_decode(std::string_view text);
// The same, appending the bytes to `out` (which keeps its earlier bytes, also on failure), for
// bodies that arrive in several pieces.
Status base64_decode_append(std::string_view text, Bytes &out);

}  // namespace quelt
