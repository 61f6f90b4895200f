/*
 * Parses JSON text in one forward pass into flat arrays and reads the values back through small
 * handles. RequestJsonParser appends one node per value and collects the children of open arrays
 * and objects on stacks; when a container closes, its children move as one contiguous run into
 * items_ or members_, and its node keeps the start and length of that run. A JsonRef is a document
 * pointer and a node number that its accessors look up in those arrays. The functions at the end
 * word the messages for values of an unexpected kind.
 */
#include "base/request_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "base/frame_json.hpp"
#include "base/hex_digit.hpp"
#include "base/json_depth.hpp"
#include "base/json_view.hpp"
#include "base/utf8_append.hpp"

namespace quelt::frame {

using Kind = JsonRef::Kind;

// ---- JsonRef ----

Kind JsonRef::kind() const {
  // Like the other accessors except find, this dereferences doc_, so a default-constructed JsonRef
  // must not get here.
  return doc_->nodes_[node_].kind;
}
bool JsonRef::as_bool() const {
  return doc_->nodes_[node_].num.b;
}
// Reads the union member that number() fills for text with a minus sign. A plain 5 is stored as
// Uint, so check the kind before choosing between this and as_uint.
std::int64_t JsonRef::as_int() const {
  return doc_->nodes_[node_].num.i;
}
std::uint64_t JsonRef::as_uint() const {
  return doc_->nodes_[node_].num.u;
}
// Integers beyond 53 significant bits may be rounded here. The default branch reads num.d, so the
// caller must know that the value is a number.
double JsonRef::as_double() const {
  const auto &n = doc_->nodes_[node_];
  switch (n.kind) {
    case Kind::Int:
      return static_cast<double>(n.num.i);
    case Kind::Uint:
      return static_cast<double>(n.num.u);
    default:
      return n.num.d;
  }
}
// Other kinds never set `str`, so they give an empty view.
std::string_view JsonRef::as_string() const {
  return doc_->nodes_[node_].str;
}
std::size_t JsonRef::size() const {
  return doc_->nodes_[node_].count;
}
// There is no bounds check: `i` must be below size(). For `[7,8]` the nodes are 0 (array), 1 and
// 2, and items_ holds {1, 2}, so at(1) refers to node 2.
JsonRef JsonRef::at(std::size_t i) const {
  return JsonRef(doc_, doc_->items_[doc_->nodes_[node_].first + i]);
}
// For objects only: the `first` of an array counts in items_, not in members_.
std::string_view JsonRef::key_at(std::size_t i) const {
  return doc_->members_[doc_->nodes_[node_].first + i].key;
}
JsonRef JsonRef::value_at(std::size_t i) const {
  return JsonRef(doc_, doc_->members_[doc_->nodes_[node_].first + i].value);
}
// A linear scan, so its cost grows with the object. The first hit is the only one, because
// add_member has already merged repeated names.
std::optional<JsonRef> JsonRef::find(std::string_view name) const {
  if (doc_ == nullptr || !is_object()) return std::nullopt;
  const auto &n = doc_->nodes_[node_];
  for (std::uint32_t k = 0; k < n.count; ++k) {
    const auto &m = doc_->members_[n.first + k];
    if (m.key == name) return JsonRef(doc_, m.value);
  }
  return std::nullopt;
}

// Recursion is bounded by the nesting limit that the parser enforced. Strings are copied, so the
// result does not depend on the document's lifetime.
Json JsonRef::to_json() const {
  switch (kind()) {
    case Kind::Null:
      return Json();
    case Kind::Bool:
      return Json(as_bool());
    case Kind::Int:
      return Json(as_int());
    case Kind::Uint:
      return Json(as_uint());
    case Kind::Float:
      return Json(as_double());
    case Kind::String:
      return Json(std::string(as_string()));
    case Kind::Array: {
      Json out = Json::array();
      for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).to_json());
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (std::size_t i = 0; i < size(); ++i) out[std::string(key_at(i))] = value_at(i).to_json();
      return out;
    }
  }
  return Json();
}

// ---- parser ----

class RequestJsonParser {
 public:
  RequestJsonParser(std::string_view text, RequestJsonDoc &doc)
      : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()), doc_(doc) {}

  Status run() {
    doc_.unescaped_.reserve(static_cast<std::size_t>(end_ - begin_));
    doc_.nodes_.reserve(64);
    skip_ws();
    // Containers add one to the depth, so the outermost has depth 1. The first node made is number
    // 0, the one root() refers to.
    QUELT_CHECK(value(0));
    skip_ws();
    if (p_ != end_) return fail("trailing characters after the JSON value");
    return {};
  }

 private:
  // The position is one-based and taken from where p_ stands at the failure: `[tru]` reports byte
  // 2, as literal() has not moved yet.
  Error fail(std::string_view what) const {
    return make_error(fmt::format("JSON parse error at byte {}: {}", (p_ - begin_) + 1, what));
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Returns a number and not a reference, because a later call may move nodes_ to a larger block.
  std::uint32_t new_node(Kind kind) {
    doc_.nodes_.emplace_back();
    doc_.nodes_.back().kind = kind;
    return static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
  }

  // A value makes its own node before those of its children, so its number equals nodes_.size()
  // just before the call. array() and object() rely on this to record a child before or without
  // being told its number.
  Status value(int depth) {
    if (p_ == end_) return fail("unexpected end of input; expected a value");
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        std::uint32_t n = new_node(Kind::String);
        std::string_view s;
        QUELT_CHECK(string(s));
        doc_.nodes_[n].str = s;
        return {};
      }
      case 't':
        return literal("true", Kind::Bool, true);
      case 'f':
        return literal("false", Kind::Bool, false);
      case 'n':
        return literal("null", Kind::Null, false);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
        return fail("unexpected character; expected a value");
    }
  }

  Status literal(std::string_view word, Kind kind, bool b) {
    // The length test comes first and keeps memcmp inside the text. What follows the word is left
    // to the caller, which rejects the x in `truex`.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    p_ += word.size();
    std::uint32_t n = new_node(kind);
    doc_.nodes_[n].num.b = b;
    return {};
  }

  // The grammar is checked by hand first, and std::from_chars then converts exactly the accepted
  // range.
  Status number() {
    const char *start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number; expected a digit");
    // A leading zero stands alone: `01` ends after the 0, and the caller then fails on the 1.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number; expected a digit");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number; expected a digit");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        // Goes down to -9223372036854775808; one less is out of range and falls through to the
        // floating-point reading. `-0` becomes Int 0.
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          doc_.nodes_[new_node(Kind::Int)].num.i = v;
          return {};
        }
      } else {
        std::uint64_t v = 0;
        // 18446744073709551615 still fits as Uint, while 18446744073709551616 becomes a Float.
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          doc_.nodes_[new_node(Kind::Uint)].num.u = v;
          return {};
        }
      }
      // Too large for 64 bits: read as a floating-point number.
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    // A number beyond the range of double, such as `1e400`, is an error rather than infinity.
    if (r.ec != std::errc() || r.ptr != p_) {
      return fail(fmt::format("number overflow: {}", std::string_view(start, p_ - start)));
    }
    doc_.nodes_[new_node(Kind::Float)].num.d = d;
    return {};
  }

  // Expects p_ just behind the `u` and moves it only when all four digits are valid. Each digit
  // shifts the earlier ones up by four bits, so `00e9` gives 0xE9.
  Status read_u4(std::uint32_t &out) {
    if (end_ - p_ < 4) return fail("unexpected end of input in a \\u escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_digit_value(static_cast<unsigned char>(p_[k]));
      if (h < 0) return fail("invalid \\u escape");
      out = (out << 4) | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return {};
  }

  // Checks one UTF-8 sequence starting at p_ (a byte >= 0x80) and steps over it.
  Status utf8_sequence() {
    auto *u = reinterpret_cast<const unsigned char *>(p_);
    std::size_t left = static_cast<std::size_t>(end_ - p_);
    unsigned char c = u[0];
    std::size_t len;
    std::uint32_t cp;
    // The lead byte ranges leave out continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could
    // only start overlong forms, and everything above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return fail("invalid UTF-8 byte");
    }
    if (left < len) return fail("invalid UTF-8 byte");
    for (std::size_t k = 1; k < len; ++k) {
      if ((u[k] & 0xC0) != 0x80) return fail("invalid UTF-8 byte");
      // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (u[k] & 0x3F);
    }
    // Refuses what the lead byte alone cannot rule out: overlong forms (E0 80 80 would decode to
    // 0), values above 0x10FFFF and encoded surrogates.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fail("invalid UTF-8 byte");
    }
    p_ += len;
    return {};
  }

  // True when one of the 8 bytes ends a plain run: a quotation mark, a backslash, a control
  // character or a byte of a multi-byte UTF-8 sequence.
  static bool word_has_special(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    // Subtracting 0x20 from every byte sets the high bit of those below it: 0x1F becomes 0xFF,
    // 0x20 becomes 0. A borrow can mark the byte above as well, but only when a lower byte is a
    // real hit, so the yes-or-no answer stays right. The XOR turns a quotation mark or backslash
    // into a zero byte for has_zero.
    return (x & kHigh) != 0 || ((x - kOnes * 0x20) & ~x & kHigh) != 0 ||
           has_zero(x ^ (kOnes * '"')) || has_zero(x ^ (kOnes * '\\'));
  }

  // Steps over plain ASCII bytes (no quotation mark, backslash or control character).
  void skip_plain() {
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      // memcpy allows a load from any alignment. When the word holds a special byte, the loop
      // below finds its exact place after at most seven steps.
      std::memcpy(&word, p_, 8);
      if (word_has_special(word)) break;
      p_ += 8;
    }
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return;
      ++p_;
    }
  }

  // Reads a string starting at the opening quote. The view points into the text when the string
  // has no escapes, else into the document's buffer.
  Status string(std::string_view &out) {
    ++p_;  // opening quote
    const char *start = p_;
    // Fast path: no escapes up to the closing quote.
    for (;;) {
      skip_plain();
      if (p_ == end_) return fail("unexpected end of input in a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return {};
      }
      // p_ stays on the backslash, so the text from `start` up to it can be copied as the first
      // piece.
      if (c == '\\') break;
      if (c < 0x20) return fail("control character in a string");
      QUELT_CHECK(utf8_sequence());
    }
    // Escapes: decode into the document's buffer, copying the plain runs between them whole.
    std::string &buf = doc_.unescaped_;
    // The buffer is shared by all escaped strings, so this one is remembered by its start. For
    // `a\nb` it gains an a, a line feed and a b: 3 bytes for 4 in the text.
    std::size_t at = buf.size();
    buf.append(start, static_cast<std::size_t>(p_ - start));
    for (;;) {
      const char *run = p_;
      skip_plain();
      // Empty in the first round, as p_ still stands on the backslash that ended the fast path.
      buf.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail("unexpected end of input in a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        out = std::string_view(buf.data() + at, buf.size() - at);
        return {};
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        const char *seq = p_;
        QUELT_CHECK(utf8_sequence());
        buf.append(seq, static_cast<std::size_t>(p_ - seq));
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ == end_) return fail("unexpected end of input in a string");
      char e = *p_++;
      switch (e) {
        case '"':
          buf += '"';
          break;
        case '\\':
          buf += '\\';
          break;
        case '/':
          buf += '/';
          break;
        case 'b':
          buf += '\b';
          break;
        case 'f':
          buf += '\f';
          break;
        case 'n':
          buf += '\n';
          break;
        case 'r':
          buf += '\r';
          break;
        case 't':
          buf += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          QUELT_CHECK(read_u4(cp));
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate in a \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              return fail("high surrogate without a low surrogate");
            }
            p_ += 2;
            std::uint32_t low = 0;
            QUELT_CHECK(read_u4(low));
            if (low < 0xDC00 || low > 0xDFFF) {
              return fail("high surrogate without a low surrogate");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8_append(buf, cp);
          break;
        }
        default:
          return fail("invalid escape in a string");
      }
    }
  }

  Status array(int depth) {
    // Checked before descending, so the nesting of the input cannot drive the recursion past the
    // limit.
    if (static_cast<std::size_t>(depth) > json_io::kMaxJsonDepth) return fail("nesting too deep");
    ++p_;
    std::uint32_t node = new_node(Kind::Array);
    // Nested arrays share item_stack_, each owning the part above its mark. For `[1,[2,3]]` the
    // inner array closes first and puts nodes 3 and 4 into items_; the outer one then adds 1 and
    // 2, giving {3, 4, 1, 2} with `first` 0 for the inner and 2 for the outer.
    std::size_t mark = item_stack_.size();
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        item_stack_.push_back(static_cast<std::uint32_t>(doc_.nodes_.size()));
        QUELT_CHECK(value(depth));
        skip_ws();
        if (p_ == end_) return fail("unexpected end of input; expected ',' or ']'");
        if (*p_ == ',') {
          ++p_;
          // Another value is now required, so `[1,]` fails in value() on the bracket.
          continue;
        }
        if (*p_ == ']') {
          ++p_;
          break;
        }
        return fail("expected ',' or ']'");
      }
    }
    // Taken only now: reading the elements may have moved nodes_, which would leave an earlier
    // reference dangling.
    auto &n = doc_.nodes_[node];
    n.first = static_cast<std::uint32_t>(doc_.items_.size());
    n.count = static_cast<std::uint32_t>(item_stack_.size() - mark);
    doc_.items_.insert(doc_.items_.end(), item_stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                       item_stack_.end());
    item_stack_.resize(mark);
    return {};
  }

  Status object(int depth) {
    if (static_cast<std::size_t>(depth) > json_io::kMaxJsonDepth) return fail("nesting too deep");
    ++p_;
    std::uint32_t node = new_node(Kind::Object);
    std::size_t mark = member_stack_.size();
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        // Also catches a trailing comma, as in `{"a":1,}`.
        if (p_ == end_ || *p_ != '"') return fail("expected a member name");
        std::string_view key;
        QUELT_CHECK(string(key));
        skip_ws();
        if (p_ == end_ || *p_ != ':') return fail("expected ':'");
        ++p_;
        skip_ws();
        auto value_node = static_cast<std::uint32_t>(doc_.nodes_.size());
        QUELT_CHECK(value(depth));
        // Added only after the value is read. By then a nested object has taken its own members
        // off member_stack_, so everything from `mark` up belongs to this object.
        add_member(mark, key, value_node);
        skip_ws();
        if (p_ == end_) return fail("unexpected end of input; expected ',' or '}'");
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ == '}') {
          ++p_;
          break;
        }
        return fail("expected ',' or '}'");
      }
    }
    auto &n = doc_.nodes_[node];
    n.first = static_cast<std::uint32_t>(doc_.members_.size());
    n.count = static_cast<std::uint32_t>(member_stack_.size() - mark);
    doc_.members_.insert(doc_.members_.end(),
                         member_stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                         member_stack_.end());
    member_stack_.resize(mark);
    // A later object can start at the same mark, and a leftover index would send its names to the
    // wrong places. This also covers an object nested in the first member of another, where both
    // share one mark.
    if (n.count >= 32) big_objects_.erase(mark);
    return {};
  }

  // A name given twice keeps its first position and takes the last value. Small objects are
  // searched directly; large ones through an index, so a hostile header stays linear.
  void add_member(std::size_t mark, std::string_view key, std::uint32_t value) {
    std::size_t count = member_stack_.size() - mark;
    if (count < 32) {
      for (std::size_t k = mark; k < member_stack_.size(); ++k) {
        if (member_stack_[k].key == key) {
          // The replaced value keeps its node, but no member refers to it any more.
          // `{"a":1,"b":2,"a":3}` ends as a = 3, b = 2.
          member_stack_[k].value = value;
          return;
        }
      }
      member_stack_.push_back({key, value});
      return;
    }
    auto &index = big_objects_[mark];
    // Empty means first use: the 32 members gathered so far by direct search are indexed before
    // the lookup. Positions are stored instead of pointers, so they survive the growth of
    // member_stack_.
    if (index.empty()) {
      for (std::size_t k = mark; k < member_stack_.size(); ++k)
        index.emplace(member_stack_[k].key, k);
    }
    if (auto it = index.find(key); it != index.end()) {
      member_stack_[it->second].value = value;
      return;
    }
    // Must come before the push, while the size is still the position that the new member will
    // get.
    index.emplace(key, member_stack_.size());
    member_stack_.push_back({key, value});
  }

  const char *p_;
  const char *begin_;
  const char *end_;
  RequestJsonDoc &doc_;
  std::vector<std::uint32_t> item_stack_;
  std::vector<RequestJsonDoc::Member> member_stack_;
  // Name indexes of the large objects being read, keyed by their start in member_stack_.
  std::unordered_map<std::size_t, std::unordered_map<std::string_view, std::size_t>> big_objects_;
};

Result<std::unique_ptr<RequestJsonDoc>> RequestJsonDoc::parse(std::string_view text) {
  // Kept on the heap so that its address stays fixed: each JsonRef holds a plain pointer to it,
  // and short decoded strings may lie inside the object itself.
  auto doc = std::make_unique<RequestJsonDoc>();
  RequestJsonParser parser(text, *doc);
  QUELT_CHECK(parser.run());
  return doc;
}

// ---- reader texts ----

std::string describe_json_value(JsonRef value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", value.as_bool());
    case Kind::Int:
      return fmt::format("integer `{}`", value.as_int());
    case Kind::Uint:
      return fmt::format("integer `{}`", value.as_uint());
    case Kind::Float:
      return fmt::format("floating point `{}`", json_io::shortest_double(value.as_double()));
    case Kind::String:
      // The JSON dump supplies the quotation marks and escapes.
      return fmt::format("string {}", Json(std::string(value.as_string())).dump());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "unknown value";
}

// For a found 5 and the expectation "a string" this gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type_text(JsonRef found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_text(JsonRef found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace quelt::frame
