/*
 * Escapes byte by byte in a single pass, appending to one string that starts with the opening
 * quote.
 */
#include "base/quoted_text.hpp"

#include <fmt/format.h>

namespace quelt {

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Unsigned, so UTF-8 bytes from 0x80 up never test as below 0x20 and are copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace quelt
