// Trimming and splitting UTF-8 text at Unicode white space (ASCII and beyond, never inside a
// character whose bytes resemble none).
#include "base/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(WhiteSpace, TrimAndSplit) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
  EXPECT_EQ(trim_white_space(" \t" + nbsp + "a b" + ideographic + "\r\n"), "a b");
  EXPECT_EQ(trim_white_space(nel + nel), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+00E0 ends in the byte 0xA0 like U+00A0, and U+3001 shares two bytes with U+3000.
  EXPECT_EQ(trim_white_space("\xC3\xA0"), "\xC3\xA0");
  EXPECT_EQ(trim_white_space("\xE3\x80\x81 "), "\xE3\x80\x81");
  EXPECT_EQ(split_white_space(nbsp + "frame-ancestors" + ideographic + ideographic + "*\t'self' "),
            (std::vector<std::string_view>{"frame-ancestors", "*", "'self'"}));
  EXPECT_TRUE(split_white_space(" \t ").empty());
  EXPECT_EQ(split_white_space("one"), (std::vector<std::string_view>{"one"}));
}

}  // namespace
}  // namespace quelt
