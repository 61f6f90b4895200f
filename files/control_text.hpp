// Control characters in texts that the page sends: the code points U+0000-U+001F and
// U+007F-U+009F.
#pragma once

#include <string_view>

namespace quelt::files {

// True when the UTF-8 text holds a control character (U+0080-U+009F are the two bytes C2 80 to
// C2 9F).
inline bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace quelt::files
