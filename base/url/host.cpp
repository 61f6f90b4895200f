/*
 * Turns the host part of a URL into its serialised text. parse_host chooses the route: a leading
 * '[' leads to the IPv6 parser, an opaque host is only checked and escaped, and anything else is
 * percent-decoded, converted to ASCII and checked for forbidden characters. A domain whose last
 * label looks numeric must then parse as IPv4 and is written back as dotted decimal. Addresses
 * pass through their numeric value, so different spellings of one address come out the same.
 */
#include "base/url/host.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/hex_digit.hpp"
#include "base/url/idna.hpp"
#include "base/url/percent_encode.hpp"
#include "base/url/utf8.hpp"

namespace quelt::url {
namespace {

Error invalid_ipv4() {
  return make_error("invalid IPv4 address");
}
Error invalid_ipv6() {
  return make_error("invalid IPv6 address");
}
Error invalid_domain_character() {
  return make_error("invalid domain character");
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused because domains are tested after one round of percent-decoding: "a%2541" has
// become "a%41" by then and fails.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Gives at least one part, so callers may use back() unchecked: "" gives one empty part and "1.2."
// gives "1", "2" and "". The parts are views into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Gives -1 for a character that is no digit of this radix, such as '8' in octal.
int digit_value(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < radix ? v : -1;
}

// An IPv4 number: decimal, "0x"/"0X" hex or leading-zero octal. Values are capped just above
// 2^32 so that long digit strings cannot overflow; the caller rejects anything that large.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero, unlike an empty part, which was refused above. A lone "0" is too
  // short for the octal branch and is read as decimal.
  if (s.empty()) return 0;
  constexpr uint64_t kCap = uint64_t{1} << 33;
  uint64_t value = 0;
  for (char c : s) {
    const int d = digit_value(c, radix);
    if (d < 0) return std::nullopt;
    value = value * radix + static_cast<uint64_t>(d);
    if (value > kCap) value = kCap;
  }
  return value;
}

bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// '%' is neither forbidden nor in the C0Control set, so escapes already in the input pass through
// unchanged.
Result<std::string> parse_opaque_host(std::string_view input) {
  const std::u32string cps = utf8_decode(input);
  for (char32_t c : cps)
    if (is_forbidden_host_code_point(c)) return invalid_domain_character();
  std::string out;
  for (char32_t c : cps) percent_encode_append(out, c, EncodeSet::C0Control);
  return out;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
    // Needed for labels such as "09", which is all digits but not valid octal. Calling it a number
    // sends the domain to parse_ipv4, which refuses it, instead of letting it pass as a name.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Also keeps the shift for `limit` in range, which counts on one to four numbers.
  if (parts.size() > 4) return invalid_ipv4();
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return invalid_ipv4();
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return invalid_ipv4();
  // Four parts leave one byte for the last number (limit 256), two leave three bytes (2^24), and
  // one leaves the whole 32 bits.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid_ipv4();
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Fills `address` from the left and notes in `compress` the index just after a "::". The pieces
// read after that point are moved to the right end once the input is used up.
Result<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  // Reading past the end gives a value that equals no character, so the tests below need no bounds
  // checks of their own.
  auto at = [&](size_t i) -> char32_t { return i < n ? input[i] : 0xFFFFFFFF; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid_ipv6();
    p += 2;
    // The "::" takes up one piece, which stays zero, so it stands for at least one zero piece.
    ++piece_index;
    compress = piece_index;
  }
  while (p < n) {
    // Also keeps `piece_index` a valid index for the writes below.
    if (piece_index == 8) return invalid_ipv6();
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros on each side undecided.
      if (compress != -1) return invalid_ipv6();
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && p < n && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid_ipv6();
      // The digits were read as hex but begin an embedded IPv4 address, so go back and read them
      // again as decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return invalid_ipv6();
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return invalid_ipv6();
        }
        if (!is_ascii_digit(at(p))) return invalid_ipv6();
        while (is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          // A zero followed by another digit is refused: "01" is no valid number here, unlike in
          // parse_ipv4.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return invalid_ipv6();
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return invalid_ipv6();
          ++p;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        // The index moves on after the second and the fourth.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid_ipv6();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must have something after it, so "1:" fails while "1::" goes on to the
      // compression branch.
      if (p >= n) return invalid_ipv6();
    } else if (p < n) {
      return invalid_ipv6();
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // `swaps` counts the pieces after the "::". For "1::2", `compress` is 2 and `piece_index` 3,
    // so one swap exchanges pieces 7 and 2 and leaves 1, six zeros and 2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid_ipv6();
  }
  return address;
}

std::string serialize_ipv4(uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string serialize_ipv6(const std::array<uint16_t, 8> &address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs, and starting from 1 leaves a single
    // zero piece written out.
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A piece before the run has already written its own colon, so one more makes "::"; at the
      // start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return invalid_ipv6();
    const std::u32string inner = utf8_decode(input.substr(1, input.size() - 2));
    QUELT_TRY(address, parse_ipv6(inner));
    return "[" + serialize_ipv6(address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return make_error("empty host");
  const std::string domain = utf8_encode(utf8_decode(percent_decode(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii.ok()) return make_error("invalid international domain name");
  // Tested on the converted text because decoding can bring in delimiters: "a%2Fb" is "a/b" here
  // and fails.
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return invalid_domain_character();
  if (ends_in_a_number(*ascii)) {
    QUELT_TRY(v4, parse_ipv4(*ascii));
    return serialize_ipv4(v4);
  }
  return std::move(ascii).value();
}

}  // namespace quelt::url
