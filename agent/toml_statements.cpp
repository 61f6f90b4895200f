/*
 * Walks TOML text once from front to back and cuts it into statements, whose ranges join without
 * gaps because each begins where the one before ended. run tells trivia, headers and key-values
 * apart by the first character after blanks, then lets the readers move the shared position i_
 * past key, value and line ending. A reader that fails returns false and leaves i_ near the
 * trouble spot, which fault puts in its message.
 */
#include "agent/toml_statements.hpp"

#include <optional>

#include "base/utf8_append.hpp"

namespace quelt::agent {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Result<std::vector<TomlStatement>> run() {
    std::vector<TomlStatement> out;
    // Without this step the three bytes would be taken for the start of a key and fail.
    if (s_.starts_with("\xEF\xBB\xBF")) {
      out.push_back({TomlStatement::Kind::Trivia, {}, 0, 3});
      i_ = 3;
    }
    while (i_ < s_.size()) {
      TomlStatement st;
      st.begin = i_;
      skip_blank();
      if (at_line_end() || peek() == '#') {
        st.kind = TomlStatement::Kind::Trivia;
      } else if (peek() == '[') {
        ++i_;
        st.kind = TomlStatement::Kind::Table;
        if (peek() == '[') {
          ++i_;
          st.kind = TomlStatement::Kind::ArrayTable;
        }
        if (!read_key(st.key)) return fault();
        if (!take(']')) return fault();
        if (st.kind == TomlStatement::Kind::ArrayTable && !take(']')) return fault();
      } else {
        st.kind = TomlStatement::Kind::KeyValue;
        if (!read_key(st.key) || !take('=')) return fault();
        if (!skip_value()) return fault();
      }
      // This takes the line ending too, so each round moves i_ forward and the next statement
      // begins on a new line.
      if (!finish_line()) return fault();
      st.end = i_;
      out.push_back(std::move(st));
    }
    return out;
  }

 private:
  // Past the end this gives '\0', which is none of the characters the scanner looks for, so
  // lookahead needs no bounds check of its own.
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool at_end() const { return i_ >= s_.size(); }
  bool at_line_end() const {
    return at_end() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n');
  }
  void skip_blank() {
    while (peek() == ' ' || peek() == '\t') ++i_;
  }
  bool take(char c) {
    skip_blank();
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  Error fault() const {
    return make_error("cannot read the TOML text at byte " + std::to_string(i_));
  }

  // Blanks, an optional comment, then the line ending (or the end of the text).
  bool finish_line() {
    skip_blank();
    if (peek() == '#')
      while (!at_line_end()) ++i_;
    if (at_end()) return true;
    if (peek() == '\r') ++i_;
    if (peek() != '\n') return false;
    ++i_;
    return true;
  }

  static bool bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  }

  // A dotted key: parts separated by '.', each bare, "basic" or 'literal'.
  bool read_key(std::vector<std::string> &key) {
    // The key a."b.c".'d' yields the parts a, b.c and d, since a dot inside quotes does not
    // separate. A dot with nothing after it fails on the empty part.
    for (;;) {
      skip_blank();
      std::string part;
      if (peek() == '"') {
        if (!read_basic_string(part)) return false;
      } else if (peek() == '\'') {
        ++i_;
        while (!at_end() && peek() != '\'' && peek() != '\n') part += s_[i_++];
        if (peek() != '\'') return false;
        ++i_;
      } else {
        while (bare_key_char(peek())) part += s_[i_++];
        if (part.empty()) return false;
      }
      key.push_back(std::move(part));
      skip_blank();
      if (peek() != '.') return true;
      ++i_;
    }
  }

  static std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
  }

  // A one-line "basic" string with its escapes decoded.
  bool read_basic_string(std::string &out) {
    ++i_;
    while (!at_end() && peek() != '"' && peek() != '\n') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'u':
        case 'U': {
          int digits = e == 'u' ? 4 : 8;
          char32_t cp = 0;
          for (int d = 0; d < digits; ++d) {
            auto v = hex_value(peek());
            if (!v) return false;
            cp = cp * 16 + *v;
            ++i_;
          }
          utf8_append(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    if (peek() != '"') return false;
    ++i_;
    return true;
  }

  // Passes a string of any of the four kinds that starts at the current quote.
  bool skip_string() {
    char q = peek();
    // The empty string "" has no third quote and falls to the one-line branch below.
    if (peek(1) == q && peek(2) == q) {
      i_ += 3;
      for (;;) {
        if (at_end()) return false;
        if (q == '"' && peek() == '\\') {
          // The escaped character goes with its backslash, so \" cannot begin the closing
          // delimiter. i_ may land past the end, which at_end allows for.
          i_ += 2;
          continue;
        }
        if (peek() == q && peek(1) == q && peek(2) == q) {
          // The closing delimiter is the last three of a run of up to five quotes.
          std::size_t run = 0;
          while (peek(run) == q && run < 5) ++run;
          // In """a"""" the run is four: one quote belongs to the text and three close it.
          i_ += run;
          return true;
        }
        ++i_;
      }
    }
    ++i_;
    while (!at_end() && peek() != q && peek() != '\n') {
      // Basic strings alone have escapes; in a literal string such as 'C:\' the backslash is plain
      // text.
      if (q == '"' && peek() == '\\') ++i_;
      ++i_;
    }
    if (peek() != q) return false;
    ++i_;
    return true;
  }

  // Passes a value: up to the end of its line once every bracket and brace is closed.
  bool skip_value() {
    skip_blank();
    // Open arrays and inline tables are counted together, without checking that the kinds match;
    // for valid TOML that is enough.
    int depth = 0;
    for (;;) {
      if (at_end()) return depth == 0;
      char c = peek();
      // Strings and comments are passed whole so that brackets in them do not count: after "[1, #
      // ]" the depth is still 1, and the value goes on to the next line.
      if (c == '"' || c == '\'') {
        if (!skip_string()) return false;
      } else if (c == '#') {
        while (!at_line_end()) ++i_;
      } else if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
        // The line ending is left for finish_line.
        if (depth == 0) return true;
        ++i_;
      } else {
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth < 0) return false;
        ++i_;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<std::vector<TomlStatement>> toml_statements(std::string_view text) {
  return Scanner(text).run();
}

}  // namespace quelt::agent
