/*
 * Parses JSON text into a tree of Value nodes in one recursive-descent pass, then binds nodes to
 * record fields and converts them. The parser moves one cursor that counts lines and columns, and
 * stamps each finished node with the position of its last byte, so that later type errors can say
 * where they arose, as syntax errors do. The tree owns its texts, but bind_record returns pointers
 * into the tree, which must outlive them. The read functions then turn such a node into a number
 * or a string. Failures come back as error results and stop the work at the first one.
 */
#include "web_bundle/strict_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quelt::web_bundle::json {
namespace {

// Bounds the recursion of value(), which calls itself once per level, so that deeply nested input
// cannot exhaust the stack. The outermost value has depth 0: 128 nested brackets are accepted and
// the 129th fails.
constexpr int kMaxDepth = 128;

// Parses one text once: the cursor is not reset, and the text is viewed, not copied, so it must
// stay alive during run().
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  Result<Value> run() {
    skip_ws();
    Value v;
    if (auto s = value(v, 0); !s) return std::move(s).take_error();
    skip_ws();
    if (pos_ < in_.size()) {
      advance();
      return fail("trailing characters");
    }
    return v;
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Bytes consumed on the current line, which makes it the 1-based column of the last byte read,
  // and 0 right after a line feed. A two-byte character counts as two.
  std::size_t col_ = 0;

  Error fail(std::string_view what) const {
    return make_error(fmt::format("{} at line {} column {}", what, line_, col_));
  }
  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  // The one place that moves the cursor, which keeps line and column in step with it. There is no
  // bounds check here or in peek(), so callers test at_end() first.
  char advance() {
    char c = in_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      advance();
  }
  void mark(Value &v) const {
    v.line = line_;
    v.column = col_;
  }

  // Reads the word from its first letter, which value() has only peeked at. "nul" ends in the EOF
  // error and "nulx" in "expected ident"; in "nullx" the word matches and the x is left for the
  // caller to refuse.
  Status literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (advance() != c) return fail("expected ident");
    }
    return {};
  }

  // Expects leading whitespace to be skipped and leaves the cursor just past the value; `depth` is
  // the number of arrays and objects around it. `v` must be newly made: the branch for "false"
  // relies on the initial value of `boolean`, and arrays and objects append.
  Status value(Value &v, int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n':
        if (auto s = literal("null"); !s) return s;
        v.kind = Value::Kind::Null;
        break;
      case 't':
        if (auto s = literal("true"); !s) return s;
        v.kind = Value::Kind::Bool;
        v.boolean = true;
        break;
      case 'f':
        if (auto s = literal("false"); !s) return s;
        v.kind = Value::Kind::Bool;
        break;
      case '"':
        v.kind = Value::Kind::String;
        if (auto s = string(v.text); !s) return s;
        break;
      case '[': {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        advance();
        v.kind = Value::Kind::Array;
        skip_ws();
        // The empty array is handled apart because the loop demands a value after '[' and after
        // each ','. That is also why "[1,]" fails: the ']' is met where a value has to start.
        if (!at_end() && peek() == ']') {
          advance();
          break;
        }
        for (;;) {
          skip_ws();
          Value item;
          if (auto s = value(item, depth + 1); !s) return s;
          v.items.push_back(std::move(item));
          skip_ws();
          if (at_end()) return fail("EOF while parsing a list");
          char d = advance();
          if (d == ']') break;
          if (d != ',') return fail("expected `,` or `]`");
        }
        break;
      }
      case '{': {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        advance();
        v.kind = Value::Kind::Object;
        skip_ws();
        if (!at_end() && peek() == '}') {
          advance();
          break;
        }
        for (;;) {
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object");
          // This holds after a ',' too, so a trailing comma as in {"a":1,} is refused here.
          if (peek() != '"') {
            advance();
            return fail("key must be a string");
          }
          std::string key;
          if (auto s = string(key); !s) return s;
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object");
          if (advance() != ':') return fail("expected `:`");
          skip_ws();
          Value member;
          if (auto s = value(member, depth + 1); !s) return s;
          // Repeated keys are all kept, in input order; bind_record refuses a repeat when the key
          // is one of its fields.
          v.members.emplace_back(std::move(key), std::move(member));
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object");
          char d = advance();
          if (d == '}') break;
          if (d != ',') return fail("expected `,` or `}`");
        }
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto s = number(v); !s) return s;
          break;
        }
        advance();
        return fail("expected value");
    }
    mark(v);
    return {};
  }

  // Checks the JSON grammar by hand before converting, because strtod alone would also take forms
  // such as "1." or hexadecimal. Whole numbers that fit 64 bits become UInt or NegInt, the rest
  // Float.
  Status number(Value &v) {
    std::size_t start = pos_;
    bool negative = false;
    bool integral = true;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    // Returns the count so that callers can refuse a part without digits, as in "1." or "1e+".
    auto digits = [&]() {
      std::size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (digits() == 0) {
      if (!at_end()) advance();
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      advance();
      if (digits() == 0) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return fail("invalid number");
    }
    std::string_view text = in_.substr(start, pos_ - start);
    // The copy gives strtod the terminating null that a view lacks, and lets describe() show a
    // float as it was written.
    v.text = std::string(text);
    // Set for whole numbers too, since read_f64 takes its result from here. "1e400" becomes
    // infinity, which read_f64 refuses.
    v.number = std::strtod(v.text.c_str(), nullptr);
    // Float stays the kind of a whole number that does not fit. 18446744073709551616, which is
    // 2^64, fails from_chars, so read_u64 reports a wrong type while read_f64 still accepts it.
    v.kind = Value::Kind::Float;
    if (integral) {
      if (negative) {
        std::int64_t s = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), s);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
          // "-0" counts as unsigned, so the unsigned readers accept it; `uint` keeps its initial
          // value here.
          v.kind = s == 0 ? Value::Kind::UInt : Value::Kind::NegInt;
          v.sint = s;
        }
      } else {
        std::uint64_t u = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), u);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
          v.kind = Value::Kind::UInt;
          v.uint = u;
        }
      }
    }
    return {};
  }

  // Puts the top bits into the lead byte and six bits into each byte after it: U+20AC becomes E2
  // 82 AC. The caller has already ruled out lone surrogates, and a combined pair cannot exceed
  // U+10FFFF.
  static void put_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Result<std::uint32_t> hex4() {
    std::uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = advance();
      // Makes room for the next digit, the most significant coming first: "00e9" gives 0xE9.
      cp <<= 4;
      if (c >= '0' && c <= '9')
        cp |= c - '0';
      else if (c >= 'a' && c <= 'f')
        cp |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        cp |= c - 'A' + 10;
      else
        return fail("invalid escape");
    }
    return cp;
  }

  // Reads a string token; the input must be valid UTF-8 inside strings.
  Status string(std::string &out) {
    advance();  // opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      // The cast matters where char is signed: bytes from 0x80 up would be negative and would fail
      // the control-character test below.
      unsigned char c = static_cast<unsigned char>(advance());
      if (c == '"') return {};
      // A raw line feed or tab inside a string is refused as well; it has to be written as an
      // escape.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        if (at_end()) return fail("EOF while parsing a string");
        char e = advance();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto cp = hex4();
            if (!cp) return std::move(cp).take_error();
            std::uint32_t code = *cp;
            if (code >= 0xD800 && code < 0xDC00) {
              if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u')
                return fail("lone leading surrogate in hex escape");
              advance();
              advance();
              auto low = hex4();
              if (!low) return std::move(low).take_error();
              if (*low < 0xDC00 || *low > 0xDFFF)
                return fail("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
              return fail("lone leading surrogate in hex escape");
            }
            put_utf8(out, code);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        continue;
      }
      // Multi-byte UTF-8 sequence: check it strictly.
      int extra = 0;
      std::uint32_t cp = 0;
      // The top bits of the lead byte tell how many bytes follow, and its remaining bits begin the
      // code point. A continuation byte in this place matches no pattern and is refused.
      if ((c & 0xE0) == 0xC0)
        extra = 1, cp = c & 0x1F;
      else if ((c & 0xF0) == 0xE0)
        extra = 2, cp = c & 0x0F;
      else if ((c & 0xF8) == 0xF0)
        extra = 3, cp = c & 0x07;
      else
        return fail("invalid unicode code point");
      std::string seq(1, static_cast<char>(c));
      for (int i = 0; i < extra; ++i) {
        if (at_end()) return fail("EOF while parsing a string");
        unsigned char d = static_cast<unsigned char>(peek());
        // Tested before it is consumed, so the error position stays on the last byte that fitted.
        if ((d & 0xC0) != 0x80) return fail("invalid unicode code point");
        advance();
        cp = (cp << 6) | (d & 0x3F);
        seq += static_cast<char>(d);
      }
      // Smallest code point that needs each length, indexed by the number of following bytes. It
      // refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach.
      static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return fail("invalid unicode code point");
      out += seq;
    }
  }
};

}  // namespace

// The result holds copies of the strings and keys, so `text` may be released after the call.
Result<Value> parse(std::string_view text) {
  return Parser(text).run();
}

Result<Value> parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::string position(const Value &v) {
  return fmt::format(" at line {} column {}", v.line, v.column);
}

std::string describe(const Value &v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Kind::UInt:
      return fmt::format("integer `{}`", v.uint);
    case Value::Kind::NegInt:
      return fmt::format("integer `{}`", v.sint);
    case Value::Kind::Float:
      return fmt::format("floating point `{}`", v.text);
    case Value::Kind::String:
      return fmt::format("string \"{}\"", v.text);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

namespace {
Error type_error(const Value &v, std::string_view expected) {
  return make_error(
      fmt::format("invalid type: {}, expected {}{}", describe(v), expected, position(v)));
}
}  // namespace

// Returns one slot per field, in the order of `fields`; a null slot means that an optional field
// was absent. Objects are matched by name and arrays by position. The values are not converted or
// checked here.
Result<std::vector<const Value *>> bind_record(const Value &v, std::string_view struct_name,
                                               std::span<const FieldSpec> fields) {
  std::vector<const Value *> slots(fields.size(), nullptr);
  if (v.kind == Value::Kind::Object) {
    // A key that matches no field is passed over without an error, even when it is repeated.
    for (const auto &[key, member] : v.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (slots[i]) {
          return make_error(fmt::format("duplicate field `{}`{}", key, position(member)));
        }
        slots[i] = &member;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A member that is present with the value null fills its slot, so it does not count as
      // missing; the field's reader has to deal with it.
      if (fields[i].required && !slots[i])
        return make_error(fmt::format("missing field `{}`{}", fields[i].name, position(v)));
    }
    return slots;
  }
  if (v.kind == Value::Kind::Array) {
    // One past the last required field. With required, optional, required it is 3, and with
    // required, optional it is 1, so optional fields can be left out only at the end.
    std::size_t needed = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) needed = i + 1;
    if (v.items.size() < needed) {
      return make_error(fmt::format("invalid length {}, expected struct {} with {} elements{}",
                                    v.items.size(), struct_name, fields.size(), position(v)));
    }
    if (v.items.size() > fields.size()) {
      return make_error(fmt::format("invalid length {}, expected fewer elements in array{}",
                                    v.items.size(), position(v)));
    }
    // A shorter array leaves the slots of the trailing optional fields null.
    for (std::size_t i = 0; i < v.items.size(); ++i) slots[i] = &v.items[i];
    return slots;
  }
  return type_error(v, fmt::format("struct {}", struct_name));
}

// Goes by the kind and not by the numeric value, so "1.0" is refused as a floating point number.
Result<std::uint64_t> read_u64(const Value &v) {
  if (v.kind == Value::Kind::UInt) return v.uint;
  return type_error(v, "u64");
}

Result<std::uint32_t> read_u32(const Value &v) {
  if (v.kind == Value::Kind::UInt) {
    // Too large a number is reported as an invalid value, not an invalid type, since its kind is
    // right.
    if (v.uint > 0xFFFFFFFFull)
      return make_error(
          fmt::format("invalid value: integer `{}`, expected u32{}", v.uint, position(v)));
    return static_cast<std::uint32_t>(v.uint);
  }
  return type_error(v, "u32");
}

// Accepts whole numbers too; those beyond 2^53 may have been rounded to the nearest double.
Result<double> read_f64(const Value &v) {
  if (v.kind == Value::Kind::UInt || v.kind == Value::Kind::NegInt ||
      v.kind == Value::Kind::Float) {
    if (!std::isfinite(v.number))
      return make_error(fmt::format("number out of range{}", position(v)));
    return v.number;
  }
  return type_error(v, "f64");
}

Result<std::string> read_string(const Value &v) {
  if (v.kind == Value::Kind::String) return v.text;
  return type_error(v, "a string");
}

}  // namespace quelt::web_bundle::json
