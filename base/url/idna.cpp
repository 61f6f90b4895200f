#include "base/url/idna.hpp"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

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

// Punycode decoding (RFC 3492) of the part of an A-label after "xn--". libidn2's decoder refuses
// basic code points other than letters, digits and hyphens, which the URL standard's non-strict
// processing allows (U+007E beside a non-ASCII letter encodes as "xn--~-qlc").
std::optional<std::u32string> punycode_decode(std::string_view input) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint32_t kMax = 0x7FFFFFFF;
  auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  auto digit_of = [](char c) -> std::optional<std::uint32_t> {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    return std::nullopt;
  };
  std::u32string out;
  std::size_t pos = 0;
  if (auto dash = input.rfind('-'); dash != std::string_view::npos) {
    for (std::size_t j = 0; j < dash; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(input[j]));
    }
    pos = dash + 1;
  }
  std::uint32_t n = 128, i = 0, bias = 72;
  while (pos < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      auto digit = digit_of(input[pos++]);
      if (!digit || *digit > (kMax - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (*digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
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
  if ((rc != IDN2_OK || out == nullptr) && (flags & IDN2_NO_ALABEL_ROUNDTRIP) == 0) {
    // An A-label that libidn2 cannot decode is kept when it is exactly what this function makes
    // of its decoded text, so that the serialisation of every parsed URL parses again.
    auto decoded = punycode_decode(label.substr(4));
    if (!decoded || decoded->empty()) return make_error("invalid domain");
    const std::string unicode = utf8_encode(*decoded);
    if (is_ascii(unicode) || starts_with_ace_prefix(unicode)) return make_error("invalid domain");
    auto again = label_to_ascii(unicode);
    std::string lowered(label);
    for (char &c : lowered) c = ascii_lower(c);
    if (!again.ok() || *again != lowered) return make_error("invalid domain");
    return lowered;
  }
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
    QUELT_TRY(converted, label_to_ascii(text));
    result += converted;
    return {};
  };
  for (char32_t c : cps) {
    if (is_label_separator(c)) {
      QUELT_CHECK(finish_label());
      result.push_back('.');
    } else {
      label.push_back(c);
    }
  }
  QUELT_CHECK(finish_label());
  if (result.empty()) return make_error("invalid domain");
  return result;
}

}  // namespace quelt::url
