#include "base/bytes.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <random>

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

// Compares the codec with libsodium's constant-time codec on every length up to 200 bytes (past
// several of the 48-byte blocks and of the vector steps the codec works in, and every tail
// after them), and on the texts made by changing one character of each to a random byte.
void agree_with_libsodium() {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 200; ++n) {
    Bytes data(n);
    for (auto &b : data) b = static_cast<std::uint8_t>(rng());
    std::string ref(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(ref.data(), ref.size(), data.data(), n, sodium_base64_VARIANT_ORIGINAL);
    ref.resize(ref.size() - 1);
    ASSERT_EQ(base64_encode(data), ref);
    for (size_t i = 0; i < ref.size(); ++i) {
      std::string text = ref;
      text[i] = static_cast<char>(rng());
      Bytes expected(n + 3);
      size_t len = 0;
      const char *end = nullptr;
      // libsodium lets some bytes outside the alphabet through; the alphabet is checked here.
      const bool in_alphabet = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
      });
      const bool valid =
          in_alphabet &&
          sodium_base642bin(expected.data(), expected.size(), text.data(), text.size(), nullptr,
                            &len, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
          end == text.data() + text.size();
      auto mine = base64_decode(text);
      ASSERT_EQ(mine.ok(), valid) << text;
      expected.resize(len);
      if (valid) {
        EXPECT_EQ(*mine, expected) << text;
      }
    }
  }
}

// The codec agrees with libsodium's, both the vector code (where the processor has it) and the
// portable code.
TEST(Base64, AgreesWithLibsodiumOnValidAndDamagedTexts) {
  for (bool vectors : {true, false}) {
    SCOPED_TRACE(vectors ? "vector code" : "portable code");
    const bool has_vectors = base64_use_vectors(vectors);
    if (vectors && !has_vectors) continue;  // the portable round covers this processor
    agree_with_libsodium();
  }
  base64_use_vectors(true);
}

}  // namespace
}  // namespace quelt
