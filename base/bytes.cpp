#include "base/bytes.hpp"

namespace quelt {

// The codec works on every text in time that depends only on its length, without table
// look-ups or branches on the characters, so it may carry secrets (the peer endpoint's key
// rides in a Base64 request body), while running several times faster than a general
// constant-time codec that handles every variant.
namespace {

// The value of one Base64 character (0..63), or -1 for any other byte. Each range check is a
// sign mask: ((lo - 1 - c) & (c - hi - 1)) is negative exactly when lo <= c <= hi.
inline std::int32_t char_value(std::uint8_t byte) {
  const std::int32_t c = byte;
  std::int32_t v = -1;
  v += (((64 - c) & (c - 91)) >> 8) & (c - 64);   // 'A'..'Z' -> 0..25
  v += (((96 - c) & (c - 123)) >> 8) & (c - 70);  // 'a'..'z' -> 26..51
  v += (((47 - c) & (c - 58)) >> 8) & (c + 5);    // '0'..'9' -> 52..61
  v += (((42 - c) & (c - 44)) >> 8) & 63;         // '+' -> 62
  v += (((46 - c) & (c - 48)) >> 8) & 64;         // '/' -> 63
  return v;
}

// The character of a value 0..63.
inline char value_char(std::uint32_t value) {
  const std::int32_t v = static_cast<std::int32_t>(value);
  std::int32_t c = v + 'A';
  c += ((25 - v) >> 8) & 6;   // 26.. -> 'a'..
  c -= ((51 - v) >> 8) & 75;  // 52.. -> '0'..
  c -= ((61 - v) >> 8) & 15;  // 62 -> '+'
  c += ((62 - v) >> 8) & 3;   // 63 -> '/'
  return static_cast<char>(c);
}

// Whole blocks go in two steps: the 6-bit values of a block, then its characters (or the
// reverse when decoding). The step over characters is the same work on each of them, which
// the compiler turns into vector instructions.
constexpr size_t kBlockBytes = 48;
constexpr size_t kBlockChars = 64;

bool in_alphabet(char c) {
  return char_value(static_cast<std::uint8_t>(c)) >= 0 || c == '=';
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  if (bytes.empty()) return {};
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  const std::uint8_t *in = bytes.data();
  char *out = text.data();
  size_t left = bytes.size();
  for (; left >= kBlockBytes; left -= kBlockBytes, in += kBlockBytes, out += kBlockChars) {
    std::uint8_t values[kBlockChars];
    for (size_t g = 0; g < kBlockBytes / 3; ++g) {
      const std::uint32_t n =
          std::uint32_t(in[3 * g]) << 16 | std::uint32_t(in[3 * g + 1]) << 8 | in[3 * g + 2];
      values[4 * g] = static_cast<std::uint8_t>(n >> 18);
      values[4 * g + 1] = static_cast<std::uint8_t>((n >> 12) & 63);
      values[4 * g + 2] = static_cast<std::uint8_t>((n >> 6) & 63);
      values[4 * g + 3] = static_cast<std::uint8_t>(n & 63);
    }
    for (size_t i = 0; i < kBlockChars; ++i) out[i] = value_char(values[i]);
  }
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    const std::uint32_t n = std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
    out[0] = value_char(n >> 18);
    out[1] = value_char((n >> 12) & 63);
    out[2] = value_char((n >> 6) & 63);
    out[3] = value_char(n & 63);
  }
  if (left > 0) {
    const std::uint32_t n =
        std::uint32_t(in[0]) << 16 | (left == 2 ? std::uint32_t(in[1]) << 8 : 0);
    out[0] = value_char(n >> 18);
    out[1] = value_char((n >> 12) & 63);
    if (left == 2) out[2] = value_char((n >> 6) & 63);
  }
  return text;
}

Status base64_decode_append(std::string_view text, Bytes &out) {
  if (text.empty()) return {};
  if (text.size() % 4 != 0) return make_error("invalid base64: length is not a multiple of four");
  // Where padding may stand follows from the length alone, which is not secret.
  const size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  const size_t start = out.size();
  out.resize(start + text.size() / 4 * 3 - pad);
  const auto *in = reinterpret_cast<const std::uint8_t *>(text.data());
  std::uint8_t *o = out.data() + start;
  std::int32_t bad = 0;  // negative once any character is not one of the 64
  size_t full = text.size() / 4 - (pad > 0 ? 1 : 0);
  for (; full >= kBlockChars / 4; full -= kBlockChars / 4, in += kBlockChars, o += kBlockBytes) {
    std::uint8_t values[kBlockChars];
    for (size_t i = 0; i < kBlockChars; ++i) {
      const std::int32_t v = char_value(in[i]);
      bad |= v;
      values[i] = static_cast<std::uint8_t>(v & 63);
    }
    for (size_t g = 0; g < kBlockBytes / 3; ++g) {
      const std::uint32_t n = std::uint32_t(values[4 * g]) << 18 |
                              std::uint32_t(values[4 * g + 1]) << 12 |
                              std::uint32_t(values[4 * g + 2]) << 6 | values[4 * g + 3];
      o[3 * g] = static_cast<std::uint8_t>(n >> 16);
      o[3 * g + 1] = static_cast<std::uint8_t>(n >> 8);
      o[3 * g + 2] = static_cast<std::uint8_t>(n);
    }
  }
  for (size_t i = 0; i < full; ++i, in += 4, o += 3) {
    const std::int32_t a = char_value(in[0]), b = char_value(in[1]), c = char_value(in[2]),
                       d = char_value(in[3]);
    bad |= a | b | c | d;
    const std::uint32_t n = std::uint32_t(a & 63) << 18 | std::uint32_t(b & 63) << 12 |
                            std::uint32_t(c & 63) << 6 | std::uint32_t(d & 63);
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }
  if (pad > 0) {
    const std::int32_t a = char_value(in[0]), b = char_value(in[1]);
    bad |= a | b;
    o[0] = static_cast<std::uint8_t>((a & 63) << 2 | (b & 63) >> 4);
    if (pad == 1) {
      const std::int32_t c = char_value(in[2]);
      bad |= c | -(c & 3);  // the bits beyond the data must be zero
      o[1] = static_cast<std::uint8_t>((b & 15) << 4 | (c & 63) >> 2);
    } else {
      bad |= -(b & 15);
    }
  }
  if (bad < 0) {
    out.resize(start);
    for (char ch : text)
      if (!in_alphabet(ch)) return make_error("invalid base64: character outside the alphabet");
    return make_error("invalid base64: not canonical padded text");
  }
  return {};
}

Result<Bytes> base64_decode(std::string_view text) {
  Bytes out;
  if (Status s = base64_decode_append(text, out); !s) return std::move(s).take_error();
  return out;
}

}  // namespace quelt
