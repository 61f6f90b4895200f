// The leading characters of UTF-8 text, for texts that are cut to a number of characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace quelt {

// The first `chars` characters of the text: a character is a byte with the continuation bytes
// (10xxxxxx) that follow it, so a cut never splits a sequence. The whole text when it is
// shorter.
inline std::string_view utf8_prefix(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace quelt
