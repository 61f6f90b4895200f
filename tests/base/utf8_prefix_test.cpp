#include "base/utf8_prefix.hpp"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(Utf8Prefix, CutsWholeCharacters) {
  const struct {
    const char *text;
    std::size_t chars;
    const char *prefix;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"", 3, ""},
      {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},
      {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
      {"a\xe2\x82\xac", 0, ""},      // no characters
      {"\x80\x80z", 1, "\x80\x80"},  // stray continuation bytes stay with the byte before
  };
  for (const auto &c : cases) EXPECT_EQ(utf8_prefix(c.text, c.chars), c.prefix) << c.text;
}

}  // namespace
}  // namespace quelt
