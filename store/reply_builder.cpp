#include "store/reply_builder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// For bytes with a two-byte escape: the byte after the backslash; for the rest: the byte itself.
constexpr std::array<std::uint8_t, 256> make_second() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    char e = kEscapes[static_cast<std::size_t>(c)];
    t[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>(e != 0 && e != 'u' ? static_cast<unsigned char>(e) : c);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kSecond = make_second();

#if defined(__SSE2__)
// A bit per byte of the 16 at p: set for bytes below 0x20, quotation marks and backslashes.
inline unsigned escape_mask16(const unsigned char *p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
// A bit per byte of the 16 at p: set for bytes below 0x20.
inline unsigned control_mask16(const unsigned char *p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
}
#endif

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
#if defined(__SSE2__)
  // Sixteen bytes at a time. The input always moves on by sixteen, so that the next block's
  // load does not wait on where this block's escapes fell. A block without control characters
  // is written as pieces of 16-byte copies, each followed by its two-byte escape; a copy may
  // write past the piece's end, and later stores overwrite that. Thirty-two bytes left keep the
  // loads in the text; the room above covers the stores.
  while (end - p >= 32) {
    unsigned mask = escape_mask16(p);
    if (mask & control_mask16(p)) {
      for (int k = 0; k < 16; ++k) dst = put(dst, *p++);
      continue;
    }
    unsigned from = 0;
    while (mask != 0) {
      auto at = static_cast<unsigned>(std::countr_zero(mask));
      std::memcpy(dst, p + from, 16);
      dst += at - from;
      dst[0] = '\\';
      dst[1] = kSecond[p[at]];
      dst += 2;
      from = at + 1;
      mask &= mask - 1;
    }
    std::memcpy(dst, p + from, 16);
    dst += 16 - from;
    p += 16;
  }
#endif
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
