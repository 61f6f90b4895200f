#include "base/url/idna.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "base/url/utf8.hpp"

namespace quelt::url {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The full stops that UTS #46 maps to '.' before splitting into labels.
bool is_label_separator(char32_t c) {
  return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// One label through libidn2 (mapping, normalisation, validity, Punycode).
Result<std::string> label_to_ascii(std::string_view label) {
  // libidn2 takes C strings: a NUL would cut the label short (NUL is no valid host byte anyway).
  if (label.find('\0') != std::string_view::npos) return make_error("invalid domain");
  // A label already in Punycode is decoded and checked by the A-label round trip. For other
  // labels the round trip is left out: it applies IDNA2008's stricter repertoire to the result
  // and refuses ASCII symbols the URL standard allows beside non-ASCII letters ("ü}").
  int flags = IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL;
  if (!starts_with_ace_prefix(label)) flags |= IDN2_NO_ALABEL_ROUNDTRIP;
  char *out = nullptr;
  const std::string input(label);
  const int rc = idn2_to_ascii_8z(input.c_str(), &out, flags);
  std::unique_ptr<char, decltype(&std::free)> holder(out, &std::free);
  if (rc != IDN2_OK || out == nullptr) return make_error("invalid domain");
  std::string result(out);
  for (char &c : result) c = ascii_lower(c);
  return result;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // Split on every full stop UTS #46 recognises; labels keep their own text.
  const std::u32string cps = utf8_decode(domain);
  std::string result;
  std::u32string label;
  auto finish_label = [&]() -> Status {
    std::string text = utf8_encode(label);
    label.clear();
    if (is_ascii(text) && !starts_with_ace_prefix(text)) {
      for (char &c : text) c = ascii_lower(c);
      result += text;
      return {};
    }
    auto converted = label_to_ascii(text);
    if (!converted) return std::move(converted).take_error();
    result += *converted;
    return {};
  };
  for (char32_t c : cps) {
    if (is_label_separator(c)) {
      if (auto st = finish_label(); !st) return std::move(st).take_error();
      result.push_back('.');
    } else {
      label.push_back(c);
    }
  }
  if (auto st = finish_label(); !st) return std::move(st).take_error();
  if (result.empty()) return make_error("invalid domain");
  return result;
}

}  // namespace quelt::url
