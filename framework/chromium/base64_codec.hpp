// Standard padded Base64, as the DevTools protocol carries binary bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::framework::chromium {

std::string base64_encode(const std::uint8_t *data, std::size_t size);
inline std::string base64_encode(std::string_view text) {
  return base64_encode(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}
// Appends the decoded bytes to `out`; false when the text is not valid Base64.
bool base64_decode_append(std::string_view text, std::vector<std::uint8_t> &out);

}  // namespace quelt::framework::chromium
