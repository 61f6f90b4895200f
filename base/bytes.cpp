#include "base/bytes.hpp"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUELT_BASE64_AVX2 1

// With AVX2 (checked when the program runs), 24 bytes and 32 characters at a time: the same
// range checks and sums as above on 32 byte lanes at once, and the 6-bit groups moved with
// multiplies and in-register shuffles, so still no memory look-up or branch on the data.
std::atomic<bool> vectors_allowed{true};

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes && vectors_allowed.load(std::memory_order_relaxed);
}

#define QUELT_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Lanes of `v` above `n`, all ones, else zero (signed compare).
QUELT_AVX2 __m256i above(__m256i v, char n) {
  return _mm256_cmpgt_epi8(v, _mm256_set1_epi8(n));
}

// Lanes of `c` from lo to hi, all ones, else zero (bytes from 128 up are negative: in no range).
QUELT_AVX2 __m256i between(__m256i c, char lo, char hi) {
  return _mm256_and_si256(above(c, static_cast<char>(lo - 1)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), c));
}

// Encodes whole steps of 24 bytes while at least 28 can be read; gives the bytes consumed
// (the characters written are 4/3 of them).
__attribute__((target("avx2"))) size_t encode_avx2(const std::uint8_t *in, size_t left, char *out) {
  // Each group of three bytes s0 s1 s2 is laid out as s1 s0 s2 s1 in a 32-bit lane; two masked
  // multiplies then put its four 6-bit values in the lane's four bytes, in order.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                          2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  size_t done = 0;
  for (; left - done >= 28; done += 24) {
    const std::uint8_t *p = in + done;
    __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
    v = _mm256_shuffle_epi8(v, spread);
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    v = _mm256_or_si256(ac, bd);
    // The characters, as value_char computes them.
    __m256i c = _mm256_add_epi8(v, _mm256_set1_epi8('A'));
    c = _mm256_add_epi8(c, _mm256_and_si256(above(v, 25), _mm256_set1_epi8(6)));
    c = _mm256_sub_epi8(c, _mm256_and_si256(above(v, 51), _mm256_set1_epi8(75)));
    c = _mm256_sub_epi8(c, _mm256_and_si256(above(v, 61), _mm256_set1_epi8(15)));
    c = _mm256_add_epi8(c, _mm256_and_si256(above(v, 62), _mm256_set1_epi8(3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + done / 3 * 4), c);
  }
  return done;
}

// Decodes whole steps of 32 characters while `quads` (the unpadded groups of four left) leaves
// room for the 8 bytes each store writes past its 24; gives the characters consumed. Lanes
// that are not one of the 64 characters are recorded in `bad`.
__attribute__((target("avx2"))) size_t decode_avx2(const std::uint8_t *in, size_t quads,
                                                   std::uint8_t *out, std::int32_t &bad) {
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                        1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  __m256i invalid = _mm256_setzero_si256();
  size_t done = 0;
  for (; quads >= 11; quads -= 8, done += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + done));
    const __m256i upper = between(c, 'A', 'Z'), lower = between(c, 'a', 'z'),
                  digit = between(c, '0', '9');
    const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
    const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
    __m256i v = _mm256_and_si256(upper, _mm256_sub_epi8(c, _mm256_set1_epi8(65)));
    v = _mm256_or_si256(v, _mm256_and_si256(lower, _mm256_sub_epi8(c, _mm256_set1_epi8(71))));
    v = _mm256_or_si256(v, _mm256_and_si256(digit, _mm256_add_epi8(c, _mm256_set1_epi8(4))));
    v = _mm256_or_si256(v, _mm256_and_si256(plus, _mm256_set1_epi8(62)));
    v = _mm256_or_si256(v, _mm256_and_si256(slash, _mm256_set1_epi8(63)));
    const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                          _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
    invalid = _mm256_or_si256(invalid, _mm256_andnot_si256(valid, _mm256_set1_epi8(-1)));
    // a b c d -> (a << 6 | b) and (c << 6 | d) -> the 24 bits of the group; then the three
    // bytes of each group in order, and the two halves' 12 bytes side by side.
    v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + done / 4 * 3), v);
  }
  bad |= -static_cast<std::int32_t>(_mm256_movemask_epi8(invalid) != 0);
  return done;
}
#endif

}  // namespace

bool base64_use_vectors(bool allowed) {
#ifdef QUELT_BASE64_AVX2
  vectors_allowed.store(allowed);
  return __builtin_cpu_supports("avx2") != 0;
#else
  (void)allowed;
  return false;
#endif
}

std::string base64_encode(ByteView bytes) {
  std::string text(base64_encoded_size(bytes.size()), '\0');
  base64_encode_to(bytes, text.data());
  return text;
}

void base64_encode_to(ByteView bytes, char *out) {
  const std::uint8_t *in = bytes.data();
  size_t left = bytes.size();
#ifdef QUELT_BASE64_AVX2
  if (has_avx2()) {
    const size_t done = encode_avx2(in, left, out);
    in += done;
    out += done / 3 * 4;
    left -= done;
  }
#endif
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
    out[2] = left == 2 ? value_char((n >> 6) & 63) : '=';
    out[3] = '=';
  }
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
#ifdef QUELT_BASE64_AVX2
  if (has_avx2()) {
    const size_t done = decode_avx2(in, full, o, bad);
    in += done;
    o += done / 4 * 3;
    full -= done / 4;
  }
#endif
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
  QUELT_CHECK(base64_decode_append(text, out));
  return out;
}

}  // namespace quelt
