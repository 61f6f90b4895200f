/*
 * Pins down the lowercase, unpadded base32 text by encoding known strings and decoding them back,
 * then checks that decoding takes either case and refuses texts that no bytes encode to.
 */
#include "transport/base32.hpp"

#include <gtest/gtest.h>

namespace quelt::transport {
namespace {

std::vector<uint8_t> b(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base32, EncodesRfc4648VectorsWithoutPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "my"},
      {"fo", "mzxq"},
      {"foo", "mzxw6"},
      {"foob", "mzxw6yq"},
      {"fooba", "mzxw6ytb"},
      {"foobar", "mzxw6ytboi"},
  };
  for (auto [plain, text] : cases) {
    EXPECT_EQ(base32_encode(b(plain)), text);
    auto back = base32_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, b(plain));
  }
}

TEST(Base32, DecodesEitherCaseAndRefusesWhatNoBytesEncodeTo) {
  EXPECT_EQ(base32_decode("MZXW6YTBOI"), b("foobar"));
  EXPECT_EQ(base32_decode("mZxW6ytBoi"), b("foobar"));
  // Lengths of 1, 3 and 6 fail whatever the letters: 6 characters carry 30 bits, which is three
  // bytes and 6 bits over, a whole character too many. Only "mz1w" has a possible length and fails
  // for its '1'.
  for (std::string_view bad : {"m", "mzx", "mzxw6y", "mzxw6=", "mzxw 6", "mz1w"}) {
    EXPECT_FALSE(base32_decode(bad)) << bad;
  }
  EXPECT_FALSE(base32_decode("mz"));  // "f" is "my": trailing bits of "mz" are not zero
}

}  // namespace
}  // namespace quelt::transport
