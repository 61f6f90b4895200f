/*
 * Wraps libsodium's Base64 functions for strings and byte vectors.
 */
#include "framework/chromium/base64_codec.hpp"

#include <sodium.h>

namespace quelt::framework::chromium {

std::string base64_encode(const std::uint8_t *data, std::size_t size) {
  // The length counts the terminating NUL: 3 bytes give 5.
  const std::size_t length = sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL);
  std::string out(length, '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length - 1);  // drop the terminating NUL
  return out;
}

bool base64_decode_append(std::string_view text, std::vector<std::uint8_t> &out) {
  const std::size_t start = out.size();
  // Room enough for any valid text: 4 characters reserve 6 bytes and use at most 3.
  out.resize(start + text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const int rc = sodium_base642bin(out.data() + start, out.size() - start, text.data(), text.size(),
                                   nullptr, &written, nullptr, sodium_base64_VARIANT_ORIGINAL);
  // A failed decode restores the old size, keeping the earlier bytes.
  out.resize(start + (rc == 0 ? written : 0));
  return rc == 0;
}

}  // namespace quelt::framework::chromium
