/*
 * Writes and reads JSON text so that long strings move in bulk copies. On the way out, a string is
 * escaped by copying the stretches that need no change and rewriting the bytes between them. On
 * the way in, long string values are lifted out of the text and decoded here, and a short
 * placeholder stands in for each while the JSON reader parses the remainder. A walk over the
 * parsed tree then swaps the decoded strings back in by index. A separate lookup takes one field
 * from raw text without parsing it.
 */
#include "framework/chromium/devtools_wire.hpp"

#include <cstring>
#include <random>
#include <vector>

#include "base/json_parse.hpp"
#include "base/utf8_append.hpp"

namespace quelt::framework::chromium {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `p` (1 to 4), or 0 when it is not one.
std::size_t utf8_length(const unsigned char *p, const unsigned char *end) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  std::size_t n;
  // These bounds apply to the second byte alone. Raising the low one after E0 or F0 refuses
  // overlong forms, and lowering the high one after F4 stops at U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads of p[1] and beyond, since a sequence may be cut off by the end of
  // the text.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(std::string_view s, std::size_t at, std::uint32_t &value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = hex_value(s[at + i]);
    if (h < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(h);
  }
  return true;
}

// Decodes the inside of a JSON string literal (without its quotes).
bool decode_json_string(std::string_view s, std::string &out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const void *bs = std::memchr(s.data() + i, '\\', s.size() - i);
    const std::size_t run_end =
        bs ? static_cast<std::size_t>(static_cast<const char *>(bs) - s.data()) : s.size();
    out.append(s.data() + i, run_end - i);
    i = run_end;
    if (i >= s.size()) break;
    // A backslash as the last character has nothing to escape, so the whole string is refused.
    if (i + 1 >= s.size()) return false;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp;
        if (!read_hex4(s, i, cp)) return false;
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          // The second escape is consumed only when it is a low surrogate. Otherwise `i` stays on
          // it and the loop decodes it by itself.
          if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' && read_hex4(s, i + 2, low) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            cp = 0xFFFD;  // a lone surrogate
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        utf8_append(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// The closing quote of the string literal whose opening quote is at `open`; npos if none.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  for (;;) {
    const void *q = std::memchr(text.data() + at, '"', text.size() - at);
    if (!q) return std::string_view::npos;
    const std::size_t pos = static_cast<std::size_t>(static_cast<const char *>(q) - text.data());
    // Counts the backslashes directly before the quote, not going back past the opening one. In
    // "a\\" there are two, an escaped backslash, so the quote closes; in "a\" there is one, so the
    // search goes on.
    std::size_t slashes = 0;
    while (pos - slashes > open + 1 && text[pos - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return pos;
    at = pos + 1;
  }
}

const std::string &placeholder_mark() {
  // Made once per process, because the text written into placeholders and the prefix looked for
  // afterwards must be identical. The random digits keep ordinary message strings from matching
  // it.
  static const std::string mark = [] {
    std::random_device device;
    return "\x01quelt-large-" + std::to_string(device()) + std::to_string(device()) + "-";
  }();
  return mark;
}

template <typename Json>
void put_back(Json &value, std::vector<std::string> &lifted) {
  if (value.is_string()) {
    const std::string &s = value.template get_ref<const std::string &>();
    const std::string &mark = placeholder_mark();
    if (s.size() > mark.size() && s.compare(0, mark.size(), mark) == 0) {
      // The index is read before the assignment below, which replaces the string that `s` refers
      // to.
      const std::size_t index = std::stoul(s.substr(mark.size()));
      if (index < lifted.size()) value = std::move(lifted[index]);
    }
  } else if (value.is_structured()) {
    // Visits array elements and member values but not member names, which is why names are never
    // lifted.
    for (auto &item : value) put_back(item, lifted);
  }
}

}  // namespace

void append_json_string(std::string &out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = p + text.size();
  // `run` marks the first byte not yet copied to `out`; everything from there to `p` can be copied
  // unchanged.
  const auto *run = p;
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t n = utf8_length(p, end)) {
        p += n;
        continue;
      }
    }
    out.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(p - run));
    if (c >= 0x80) {
      // One replacement per bad byte: E2 82 41 gives two of them and then "A", as only a single
      // byte is skipped before checking resumes.
      out.append(kReplacement);
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escaped, sizeof escaped);
    }
    run = ++p;
  }
  out.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(p - run));
  out.push_back('"');
}

namespace {

// The browser's messages carry what pages hand it: they are read with the depth limit of all
// outside JSON. A text that is refused gives a discarded value.
template <class Json>
Json parse_limited(std::string_view text) {
  // The reader is picked by result type, so that the ordered form keeps its member order from the
  // start.
  auto parsed = [&] {
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
      return json_io::parse_ordered_json(text);
    } else {
      return json_io::parse_json(text);
    }
  }();
  if (!parsed.ok()) return Json(Json::value_t::discarded);
  return std::move(parsed).value();
}

template <typename Json>
Json parse_lifting(std::string_view text, std::size_t large) {
  // A text no longer than `large` cannot hold a string longer than that.
  if (text.size() <= large) return parse_limited<Json>(text);
  // Strings are found by their quotes: outside strings JSON has no quote, and inside one a
  // quote is escaped by an odd number of backslashes.
  std::string rest;
  std::vector<std::string> lifted;
  std::size_t copied = 0, at = 0;
  for (;;) {
    const void *q = std::memchr(text.data() + at, '"', text.size() - at);
    if (!q) break;
    const std::size_t open = static_cast<std::size_t>(static_cast<const char *>(q) - text.data());
    const std::size_t close = closing_quote(text, open);
    if (close == std::string_view::npos) return Json::value_t::discarded;
    at = close + 1;
    // The length is that of the raw text, escapes included.
    if (close - open - 1 <= large) continue;
    std::size_t next = at;
    while (next < text.size() &&
           (text[next] == ' ' || text[next] == '\n' || text[next] == '\r' || text[next] == '\t'))
      ++next;
    if (next < text.size() && text[next] == ':') continue;  // a member name stays
    std::string decoded;
    if (!decode_json_string(text.substr(open + 1, close - open - 1), decoded))
      return Json::value_t::discarded;
    // With `large` at 4, {"a":"abcdef"} leaves "a" in place and lifts the second string: `rest`
    // receives {"a": and a placeholder ending in 0, and `copied` moves to the final brace.
    rest.append(text.data() + copied, open - copied);
    rest += '"';
    rest += "\\u0001";  // the mark's first byte, escaped as JSON requires
    rest += placeholder_mark().substr(1);
    rest += std::to_string(lifted.size());
    rest += '"';
    lifted.push_back(std::move(decoded));
    copied = at;
  }
  // Nothing was cut out, so `rest` is still empty and the original text is parsed.
  if (lifted.empty()) return parse_limited<Json>(text);
  rest.append(text.data() + copied, text.size() - copied);
  Json value = parse_limited<Json>(rest);
  if (!value.is_discarded()) put_back(value, lifted);
  return value;
}

}  // namespace

nlohmann::json parse_message(std::string_view text, std::size_t large) {
  return parse_lifting<nlohmann::json>(text, large);
}

nlohmann::ordered_json parse_ordered(std::string_view text, std::size_t large) {
  return parse_lifting<nlohmann::ordered_json>(text, large);
}

std::string raw_string_field(std::string_view text, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 4);
  needle.push_back('"');
  needle.append(key);
  needle.append("\":\"");
  // Takes the first match anywhere in the text, at whatever depth, and only when no space
  // surrounds the colon.
  const auto at = text.find(needle);
  if (at == std::string_view::npos) return {};
  const auto start = at + needle.size();
  // The value ends at the next quote, even an escaped one, and is returned undecoded.
  const auto end = text.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

}  // namespace quelt::framework::chromium
