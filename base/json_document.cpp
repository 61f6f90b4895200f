/*
 * Parses one JSON text into a tree of nodes that carry byte offsets, and turns offsets into line
 * and column. parse_json_document first lists where the lines start, because the parser asks the
 * unfinished document for a position whenever it fails. The parser then walks the text with a
 * single cursor, pos_, which a successful read leaves just after what it consumed. The first fault
 * ends the walk, and no partial tree is returned.
 */
#include "base/json_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/hex_digit.hpp"
#include "base/utf8_append.hpp"

namespace quelt::json_io {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A recursive-descent reader that records where every value begins and ends. A fault is
// reported at the offset just after the character that showed it.
class Parser {
 public:
  // Neither the text nor the document is copied, so both must outlive the parser.
  Parser(std::string_view in, size_t start, const JsonDocument &doc)
      : in_(in), pos_(start), doc_(doc) {}

  Result<JsonDocNode> run() {
    skip_blank();
    JsonDocNode root;
    QUELT_CHECK(value(root, 0));
    skip_blank();
    if (!at_end()) {
      // Steps over the stray character so that the column counts it: "1 x" fails at column 3.
      ++pos_;
      return fail("trailing characters");
    }
    return root;
  }

 private:
  Error fail(std::string_view what) const {
    return make_error(std::string(what) + doc_.suffix(pos_));
  }
  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  char advance() { return in_[pos_++]; }
  void skip_blank() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  // Does not look at what follows the word: "nullx" reads as null here, and the x is left for the
  // caller to refuse.
  Status literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (advance() != c) return fail("expected ident");
    }
    return {};
  }

  // Expects blanks to be skipped already. `depth` is the number of containers around this value, 0
  // for the root.
  Status value(JsonDocNode &node, size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    node.begin = pos_;
    Status s;
    switch (peek()) {
      case 'n':
        s = literal("null");
        // Set even if the word did not match; the status check after the switch then fails the
        // whole parse.
        node.scalar = nullptr;
        break;
      case 't':
        s = literal("true");
        node.scalar = true;
        break;
      case 'f':
        s = literal("false");
        node.scalar = false;
        break;
      case '"': {
        std::string text;
        s = string(text);
        node.scalar = std::move(text);
        break;
      }
      case '[':
        s = array(node, depth);
        break;
      case '{':
        s = object(node, depth);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          s = number(node);
          break;
        }
        ++pos_;
        return fail("expected value");
    }
    if (!s.ok()) return s;
    node.end = pos_;
    return {};
  }

  Status open(JsonDocNode &node, JsonDocNode::Shape shape, size_t depth) {
    ++pos_;
    // The root container opens at depth 0, so the 127th level has depth 126 and passes, while the
    // 128th has depth 127 and stops here before any further recursion.
    if (depth >= kMaxJsonDepth) return fail("recursion limit exceeded");
    node.shape = shape;
    skip_blank();
    return {};
  }

  Status array(JsonDocNode &node, size_t depth) {
    QUELT_CHECK(open(node, JsonDocNode::Shape::Array, depth));
    // Only here may the list close without a value. After a comma the loop demands one, so "[1,]"
    // fails with "expected value" at the bracket.
    if (!at_end() && peek() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_blank();
      JsonDocNode item;
      QUELT_CHECK(value(item, depth + 1));
      node.items.push_back(std::move(item));
      skip_blank();
      if (at_end()) return fail("EOF while parsing a list");
      char c = advance();
      if (c == ']') return {};
      if (c != ',') return fail("expected `,` or `]`");
    }
  }

  Status object(JsonDocNode &node, size_t depth) {
    QUELT_CHECK(open(node, JsonDocNode::Shape::Object, depth));
    if (!at_end() && peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_blank();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        ++pos_;
        return fail("key must be a string");
      }
      JsonDocMember member;
      QUELT_CHECK(string(member.key));
      // Taken before blanks are skipped, so that it marks the closing quote and not the colon.
      member.key_end = pos_;
      skip_blank();
      if (at_end()) return fail("EOF while parsing an object");
      if (advance() != ':') return fail("expected `:`");
      skip_blank();
      QUELT_CHECK(value(member.value, depth + 1));
      // Appended without a search for the same key, which is what keeps repeated fields visible to
      // readers.
      node.members.push_back(std::move(member));
      skip_blank();
      if (at_end()) return fail("EOF while parsing an object");
      char c = advance();
      if (c == '}') return {};
      if (c != ',') return fail("expected `,` or `}`");
    }
  }

  // Passes over a run of digits and returns its length; 0 tells number() that a required digit is
  // absent.
  size_t digits() {
    size_t n = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      ++pos_;
      ++n;
    }
    return n;
  }

  // An integer without fraction or exponent that fits 64 bits stays an integer (unsigned, or
  // signed when below zero); any other number is a double.
  Status number(JsonDocNode &node) {
    const size_t start = pos_;
    bool integral = true;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    // A leading 0 must stand alone before any fraction or exponent: "0.5" passes, "01" does not.
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (digits() == 0) {
      if (!at_end()) ++pos_;
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    const std::string_view text = in_.substr(start, pos_ - start);
    const char *first = text.data();
    const char *last = text.data() + text.size();
    if (integral && !negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(first, last, u);
      // Above 18446744073709551615 from_chars reports out of range, and control falls through to
      // the double below, which may round. Negative integers under the signed 64-bit minimum take
      // the same way.
      if (r.ec == std::errc() && r.ptr == last) {
        node.scalar = u;
        return {};
      }
    } else if (integral) {
      std::int64_t i = 0;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        // Integer zero is thus stored as unsigned whatever its sign; "-0.0" is not integral and
        // stays a double.
        if (i == 0) {
          node.scalar = std::uint64_t{0};  // "-0"
        } else {
          node.scalar = i;
        }
        return {};
      }
    }
    // strtod needs a terminating NUL, which a view into the text lacks, hence the copy. "1e400"
    // becomes infinity and is refused below.
    const double d = std::strtod(std::string(text).c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    node.scalar = d;
    return {};
  }

  Result<std::uint32_t> hex4() {
    std::uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const int digit = hex_digit_value(static_cast<unsigned char>(advance()));
      if (digit < 0) return fail("invalid escape");
      // Each digit shifts the earlier ones up four bits, so "00e9" gives 0xE9.
      cp = (cp << 4) | static_cast<std::uint32_t>(digit);
    }
    return cp;
  }

  Status escape(std::string &out) {
    if (at_end()) return fail("EOF while parsing a string");
    switch (advance()) {
      case '"':
        out += '"';
        return {};
      case '\\':
        out += '\\';
        return {};
      case '/':
        out += '/';
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        break;
      default:
        return fail("invalid escape");
    }
    QUELT_TRY(cp, hex4());
    std::uint32_t code = cp;
    if (code >= 0xD800 && code < 0xDC00) {
      if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
        return fail("lone leading surrogate in hex escape");
      }
      pos_ += 2;
      QUELT_TRY(low, hex4());
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return fail("lone leading surrogate in hex escape");
    }
    utf8_append(out, code);
    return {};
  }

  // One multi-byte UTF-8 sequence whose lead byte `c` was just read; checked strictly.
  Status utf8_sequence(unsigned char c, std::string &out) {
    int extra = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return fail("invalid unicode code point");
    }
    // The lead byte is already consumed, so the sequence starts one byte back.
    const size_t lead = pos_ - 1;
    for (int i = 0; i < extra; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      auto d = static_cast<unsigned char>(peek());
      if ((d & 0xC0) != 0x80) return fail("invalid unicode code point");
      ++pos_;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point that needs each count of extra bytes. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below 0x80. Encoded surrogates and values past 0x10FFFF are refused with
    // them.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      return fail("invalid unicode code point");
    }
    out.append(in_.substr(lead, pos_ - lead));
    return {};
  }

  // Reads both keys and string values, and must be called with the cursor on the opening quote.
  // Text is appended to `out` with its escapes decoded.
  Status string(std::string &out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      // Unsigned, because where char is signed the bytes from 0x80 up would compare below 0x20 and
      // be taken for control characters.
      auto c = static_cast<unsigned char>(advance());
      if (c == '"') return {};
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      Status s;
      if (c == '\\') {
        s = escape(out);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        s = utf8_sequence(c, out);
      }
      if (!s.ok()) return s;
    }
  }

  std::string_view in_;
  size_t pos_;
  const JsonDocument &doc_;
};

}  // namespace

TextPosition JsonDocument::position(size_t offset) const {
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  size_t line = static_cast<size_t>(after - line_starts_.begin());  // line_starts_[0] == 0
  return {line, offset - line_starts_[line - 1]};
}

std::string JsonDocument::suffix(size_t offset) const {
  TextPosition p = position(offset);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Result<JsonDocument> parse_json_document(std::string_view text, ByteOrderMark bom) {
  JsonDocument doc;
  doc.line_starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    // Only '\n' begins a new line, so the '\r' of a "\r\n" pair counts as a column.
    if (text[i] == '\n') doc.line_starts_.push_back(i + 1);
  }
  const bool skip = bom == ByteOrderMark::Skip && text.starts_with("\xEF\xBB\xBF");
  // The parser gets the whole text and a start offset, not a shortened view, so its offsets match
  // the line starts. A mark that is not skipped fails as "expected value".
  QUELT_TRY(root, Parser(text, skip ? 3 : 0, doc).run());
  doc.root_ = std::move(root);
  return doc;
}

}  // namespace quelt::json_io
