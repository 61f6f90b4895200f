#include "store/reply_builder.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace quelt::store {
namespace {

// For each byte: 0 when it is written as it is, else the letter of its short escape, or 'u'.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

// True when one of the 8 bytes is below 0x20, a quotation mark or a backslash.
bool word_needs_escape(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  return ((x - kOnes * 0x20) & ~x & kHigh) != 0 || has_zero(x ^ (kOnes * '"')) ||
         has_zero(x ^ (kOnes * '\\'));
}

}  // namespace

namespace {

// Writes one byte, escaped when it has to be; returns the next write position.
inline std::uint8_t *put(std::uint8_t *dst, unsigned char c) {
  char e = kEscapes[c];
  if (e == 0) {
    *dst++ = c;
  } else if (e != 'u') {
    *dst++ = '\\';
    *dst++ = static_cast<std::uint8_t>(e);
  } else {
    static const char kHex[] = "0123456789abcdef";
    *dst++ = '\\';
    *dst++ = 'u';
    *dst++ = '0';
    *dst++ = '0';
    *dst++ = static_cast<std::uint8_t>(kHex[c >> 4]);
    *dst++ = static_cast<std::uint8_t>(kHex[c & 15]);
  }
  return dst;
}

}  // namespace

void ReplyBuilder::string(std::string_view text) {
  // At most six bytes per input byte (\u00XX), plus the quotes.
  std::uint8_t *dst = room(text.size() * 6 + 2);
  std::uint8_t *const start = dst;
  *dst++ = '"';
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const auto *const end = p + text.size();
  // Eight bytes at a time: copied whole when none needs escaping, else one by one.
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (!word_needs_escape(word)) {
      std::memcpy(dst, p, 8);
      dst += 8;
      p += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) dst = put(dst, *p++);
  }
  while (p != end) dst = put(dst, *p++);
  *dst++ = '"';
  len_ += static_cast<std::size_t>(dst - start);
}

void ReplyBuilder::number(std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Bytes ReplyBuilder::finish(std::span<const std::uint8_t> payload) {
  auto n = static_cast<std::uint32_t>(len_ - 4);
  out_[0] = static_cast<std::uint8_t>(n);
  out_[1] = static_cast<std::uint8_t>(n >> 8);
  out_[2] = static_cast<std::uint8_t>(n >> 16);
  out_[3] = static_cast<std::uint8_t>(n >> 24);
  out_.resize(len_);
  out_.insert(out_.end(), payload.begin(), payload.end());
  return std::move(out_);
}

}  // namespace quelt::store
