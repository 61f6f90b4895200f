/*
 * Escapes characters that may not stand as they are in a given part of a URL, and undoes such
 * escapes. The sets are predicates built on one another, starting from the C0 controls and
 * everything above '~'; in_encode_set picks one by its enum value. Encoding works by code point
 * and writes one escape for each UTF-8 byte, while decoding works on raw bytes and does not check
 * that the result is UTF-8.
 */
#include "base/url/percent_encode.hpp"

#include "base/hex_digit.hpp"
#include "base/url/utf8.hpp"

namespace quelt::url {
namespace {

bool in_c0(char32_t c) {
  return c < 0x20 || c > 0x7E;
}
bool in_fragment(char32_t c) {
  return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query(char32_t c) {
  return in_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query(char32_t c) {
  return in_query(c) || c == '\'';
}
bool in_path(char32_t c) {
  return in_query(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo(char32_t c) {
  return in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}
bool in_component(char32_t c) {
  return in_userinfo(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control:
      return in_c0(c);
    case EncodeSet::Fragment:
      return in_fragment(c);
    case EncodeSet::Query:
      return in_query(c);
    case EncodeSet::SpecialQuery:
      return in_special_query(c);
    case EncodeSet::Path:
      return in_path(c);
    case EncodeSet::Userinfo:
      return in_userinfo(c);
    case EncodeSet::Component:
      return in_component(c);
  }
  return true;
}

void percent_encode_append(std::string &out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // The cast loses nothing: each set holds everything outside 0x20 to 0x7E, so only printable
    // ASCII gets here.
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  utf8_append(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

// '%' is only in the Component set, so with the other sets existing escapes are kept and not
// escaped twice.
std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  for (char32_t c : utf8_decode(utf8)) percent_encode_append(out, c, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
      const int lo = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The decoded byte is not looked at again, so "%2541" gives "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace quelt::url
