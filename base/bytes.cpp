#include "base/bytes.hpp"

#include <sodium.h>

namespace quelt {

std::string base64_encode(ByteView bytes) {
  if (bytes.empty()) return {};
  const size_t size =
      sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);  // includes NUL
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);
  return text;
}

Status base64_decode_append(std::string_view text, Bytes &out) {
  if (text.empty()) return {};
  if (text.size() % 4 != 0) return make_error("invalid base64: length is not a multiple of four");
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) return make_error("invalid base64: character outside the alphabet");
  }
  const size_t start = out.size();
  out.resize(start + text.size() / 4 * 3);
  size_t written = 0;
  const char *end = nullptr;
  // libsodium checks the padding and that the bits beyond the data are zero.
  if (sodium_base642bin(out.data() + start, out.size() - start, text.data(), text.size(), nullptr,
                        &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    out.resize(start);
    return make_error("invalid base64: not canonical padded text");
  }
  out.resize(start + written);
  return {};
}

Result<Bytes> base64_decode(std::string_view text) {
  Bytes out;
  if (Status s = base64_decode_append(text, out); !s) return std::move(s).take_error();
  return out;
}

}  // namespace quelt
