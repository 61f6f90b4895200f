#include "base/bytes.hpp"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string_view bytes, text;
  };
  const Case cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.bytes)), c.text);
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    EXPECT_EQ(as_text(*back), c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto back = base64_decode(base64_encode(all));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  const std::string_view refused[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9vYg",      // padding missing after a whole group
      "Zh==",        // bits beyond the data are not zero
      "Zm9=",        // likewise with one pad
      "Zg==Zg==",    // padding inside the text
      "Zm9v\nYmFy",  // line break
      "Zm9v YmFy",   // blank
      "-_-_",        // URL-safe letters
      "====",        // padding only
      "Z===",        // too much padding
  };
  for (auto text : refused) {
    auto r = base64_decode(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().starts_with("invalid base64: ")) << r.error();
    }
  }
}

TEST(Base64, AppendsPiecesAndKeepsEarlierBytesOnFailure) {
  Bytes body = {'<'};
  ASSERT_TRUE(base64_decode_append("aGVs", body).ok());
  ASSERT_TRUE(base64_decode_append("", body).ok());
  ASSERT_TRUE(base64_decode_append("bG8=", body).ok());
  EXPECT_EQ(as_text(body), "<hello");
  EXPECT_FALSE(base64_decode_append("bG9=", body).ok());  // stray bits after the data
  EXPECT_FALSE(base64_decode_append("bG8", body).ok());
  EXPECT_EQ(as_text(body), "<hello");
}

}  // namespace
}  // namespace quelt
