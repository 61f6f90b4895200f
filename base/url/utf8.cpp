/*
 * Decodes UTF-8 in one forward pass that puts U+FFFD for malformed input, and encodes by appending
 * one code point after another to a string.
 */
#include "base/url/utf8.hpp"

namespace quelt::url {

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int needed = 0;
    char32_t cp = 0;
    // These bounds hold for the second byte only, as the loop then resets them to 80..BF. A0 after
    // E0 and 90 after F0 shut out overlong forms, 9F after ED surrogates, 8F after F4 values above
    // U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      needed = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
      needed = 2;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
      needed = 3;
      cp = b0 & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool bad = false;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= n) {
        bad = true;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[j]);
      if (b < lower || b > upper) {
        bad = true;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (bad) {
      // The maximal valid prefix is replaced by one U+FFFD; decoding resumes at the byte
      // that broke the sequence.
      out.push_back(0xFFFD);
      // The breaking byte is not consumed: E2 82 41 gives U+FFFD, then 'A'. As j is at least i +
      // 1, the loop always advances.
      i = j;
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) utf8_append(out, cp);
  return out;
}

}  // namespace quelt::url
