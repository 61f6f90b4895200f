#include "base/utf8_valid.hpp"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(Utf8, ValidatesWellFormedSequences) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"é€𝄞", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},
      {"a\x80", false},
      // Past and between runs of eight ASCII bytes, which are passed over a word at a time.
      {"abcdefghijklmnop\xc3\xa9qrstuvwxyz012345", true},
      {"abcdefgh\x80", false},
      {"abcdefghijklmnop\xf0\x9d\x84", false},
      {"abcdefgh\xc3\xa9ijklmnopq\xed\xbf\xbf", false},
      {"abcdefg\xc3", false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace quelt
