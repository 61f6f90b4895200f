/*
 * Compiles a glob into a list of tokens and matches labels by walking that list. Every token
 * except AnyRun takes exactly one char; AnyRun tries each possible length by recursion.
 */
#include "manifest/label_pattern.hpp"

namespace quelt::manifest {

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  LabelPattern out;
  out.text_ = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Merging a run of stars also spares match_from a nested loop for each extra star.
    if (c == '*') {
      // Runs of '*' mean the same as one.
      if (out.tokens_.empty() || out.tokens_.back().kind != Token::AnyRun)
        out.tokens_.push_back({Token::AnyRun});
    } else if (c == '?') {
      out.tokens_.push_back({Token::AnyOne});
    } else if (c == '\\') {
      if (i + 1 == pattern.size())
        return make_error("invalid window pattern \"" + out.text_ + "\": trailing backslash");
      out.tokens_.push_back({Token::Literal, pattern[++i]});
    } else if (c == '[') {
      Token token{Token::Class};
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        token.negated = true;
        ++j;
      }
      bool closed = false;
      // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a', and "[]" is
      // unclosed.
      bool first = true;
      while (j < pattern.size()) {
        if (pattern[j] == ']' && !first) {
          closed = true;
          break;
        }
        char lo = pattern[j];
        char hi = lo;
        // A '-' right before the closing ']' is an ordinary member, as in "[a-]". For "[a-z]" j
        // goes from 1 to 3 here, and the ++j below moves it on to the ']'.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          j += 2;
        }
        if (hi < lo)
          return make_error("invalid window pattern \"" + out.text_ + "\": reversed range");
        token.ranges.emplace_back(lo, hi);
        first = false;
        ++j;
      }
      if (!closed) return make_error("invalid window pattern \"" + out.text_ + "\": unclosed [");
      out.tokens_.push_back(std::move(token));
      // j stands on the ']', and the loop's ++i steps past it.
      i = j;
    } else {
      out.tokens_.push_back({Token::Literal, c});
    }
  }
  return out;
}

bool LabelPattern::matches(std::string_view label) const {
  return match_from(0, label);
}

bool LabelPattern::match_from(std::size_t index, std::string_view rest) const {
  for (; index < tokens_.size(); ++index) {
    const Token &token = tokens_[index];
    if (token.kind == Token::AnyRun) {
      if (index + 1 == tokens_.size()) return true;
      // The last skip leaves an empty rest. For "*b" and "ab", skip 0 fails on 'a' and skip 1
      // matches.
      for (std::size_t skip = 0; skip <= rest.size(); ++skip)
        if (match_from(index + 1, rest.substr(skip))) return true;
      return false;
    }
    if (rest.empty()) return false;
    const char c = rest.front();
    switch (token.kind) {
      case Token::Literal:
        if (c != token.literal) return false;
        break;
      case Token::AnyOne:
        break;
      case Token::Class: {
        bool in = false;
        for (auto [lo, hi] : token.ranges) in = in || (c >= lo && c <= hi);
        // For "[!x]" and 'x' both flags are true, so the match fails; for 'y' they differ and it
        // goes on.
        if (in == token.negated) return false;
        break;
      }
      case Token::AnyRun:
        break;
    }
    rest.remove_prefix(1);
  }
  // Text left over is a mismatch, so "main" does not match "main2".
  return rest.empty();
}

}  // namespace quelt::manifest
