/*
 * Finds white space in UTF-8 by decoding one character at a time and testing its code point.
 * Trimming and splitting copy no text: their results are views into the caller's bytes, which must
 * outlive them.
 */
#include "base/white_space.hpp"

#include <algorithm>
#include <cstddef>

namespace quelt {

namespace {

// The character that starts at byte `i` and its length in bytes.
char32_t decode_at(std::string_view utf8, size_t i, size_t &len) {
  auto b = static_cast<unsigned char>(utf8[i]);
  // The lead byte alone sets the length, so in text cut mid-character it can exceed the bytes
  // left, and callers must allow for that.
  len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
  return c;
}

// The length of the white-space character at byte `i`, 0 when it is another character.
size_t white_space_at(std::string_view utf8, size_t i) {
  size_t len = 0;
  return is_white_space(decode_at(utf8, i, len)) ? len : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank_text(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    size_t len = 0;
    if (!is_white_space(decode_at(utf8, i, len))) return false;
    i += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    const size_t len = white_space_at(utf8, 0);
    if (len == 0) break;
    utf8.remove_prefix(std::min(len, utf8.size()));
  }
  while (!utf8.empty()) {
    size_t start = utf8.size() - 1;  // back to the lead byte of the last character
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    // Other characters stop the loop too, since their 0 never equals the remaining length. In 61
    // C2 A0, start moves back to C2 and the length 2 matches, so both bytes go.
    if (white_space_at(utf8, start) != utf8.size() - start) break;
    utf8.remove_suffix(utf8.size() - start);
  }
  return utf8;
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  size_t start = 0, i = 0;
  while (i < utf8.size()) {
    size_t len = 0;
    const bool space = is_white_space(decode_at(utf8, i, len));
    // After a space start equals i, so a second space in a row adds no empty piece.
    if (space && i > start) pieces.push_back(utf8.substr(start, i - start));
    i += len;
    if (space) start = i;
  }
  if (start < utf8.size()) pieces.push_back(utf8.substr(start));
  return pieces;
}

}  // namespace quelt
