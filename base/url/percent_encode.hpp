// The percent-encode sets of the URL standard and the encoders built on them.
#pragma once

#include <string>
#include <string_view>

namespace quelt::url {

enum class EncodeSet {
  C0Control,     // C0 controls and everything above '~'
  Fragment,      // C0Control plus space " < > `
  Query,         // C0Control plus space " # < >
  SpecialQuery,  // Query plus '
  Path,          // Query plus ? ` { }
  Userinfo,      // Path plus / : ; = @ [ \ ] |
  Component,     // Userinfo plus $ % & + ,
};

// True when the byte (or, above 0x7F, any code point) is in the set.
bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends the code point, UTF-8 encoded, each byte as "%XX" (upper-case hex) when the code point
// is in the set.
void percent_encode_append(std::string &out, char32_t code_point, EncodeSet set);

// Percent-encodes every code point of UTF-8 text.
std::string percent_encode(std::string_view utf8, EncodeSet set);

// Replaces each "%XX" with the byte it names; other bytes (also a '%' not followed by two hex
// digits) are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace quelt::url
