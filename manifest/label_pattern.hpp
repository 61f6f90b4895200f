// Glob patterns over a whole window or web-view label, case-sensitive: '*' matches any run of
// characters (the empty run and '/' included), '?' one character, "[abc]", "[a-z]" and "[!x]"
// one character of (or not of) a class; a backslash takes the next character literally.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::manifest {

class LabelPattern {
 public:
  // Compiles the pattern once; an unclosed class or a trailing backslash is an error.
  static Result<LabelPattern> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string &text() const { return text_; }

 private:
  struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Class } kind;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;  // for Class
  };
  bool match_from(std::size_t token, std::string_view rest) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace quelt::manifest
