/*
 * Follows a secret key to its public key, the endpoint id, and the id to text and back. A
 * published Ed25519 vector fixes the derivation; keys built from seeds then serve the parsing
 * tests, in which both text forms must give the same id and damaged texts must fail.
 */
#include "transport/endpoint_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quelt::transport {
namespace {

// Gives a repeatable key whose bytes all differ: for seed 1 they run 31, 38, 45 and so on up to
// 248, so a swapped or dropped byte changes the key.
SecretKey key(uint8_t seed) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return SecretKey(k);
}

TEST(EndpointId, PublicKeyMatchesRfc8032TestVector) {
  // RFC 8032 section 7.1, test 1.
  std::array<uint8_t, 32> secret{};
  const char *hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  // Two digits make a byte: the first pair, "9d", becomes 157.
  for (size_t i = 0; i < 32; ++i)
    secret[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  EXPECT_EQ(SecretKey(secret).public_key().to_text(),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(EndpointId, ParsesHexAndBase32InEitherCase) {
  const EndpointId id = key(1).public_key();
  std::string hex = id.to_text(), upper = hex, b32 = id.to_base32(), b32u = b32;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::transform(b32u.begin(), b32u.end(), b32u.begin(), ::toupper);
  // 32 bytes take 64 hex digits, and 256 bits in groups of 5 take 52 base32 characters, the last
  // one partly filled.
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(b32.size(), 52u);
  EXPECT_EQ(id.short_text(), hex.substr(0, 10));
  for (const auto &text : {hex, upper, b32, b32u}) {
    auto parsed = EndpointId::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, id);
  }
}

TEST(EndpointId, RefusesTextsThatAreNoValidKey) {
  const std::string good = key(1).public_key().to_text();
  const std::string cases[] = {
      "",
      good.substr(1),            // 63 digits
      " " + good,                // no trimming
      good.substr(0, 63) + "g",  // not hex, not base32 either
      std::string(64, '0'),      // the identity point: small order
      "0100000000000000000000000000000000000000000000000000000000000000",  // small order
      std::string(64, 'f'),                                                // not a canonical point
  };
  for (const auto &text : cases) EXPECT_FALSE(EndpointId::parse(text)) << text;
  EXPECT_FALSE(EndpointId::from_bytes(std::vector<uint8_t>(31, 1)));
}

TEST(SecretKey, RequiresExactly32Bytes) {
  EXPECT_FALSE(SecretKey::from_bytes(std::vector<uint8_t>(31)));
  EXPECT_FALSE(SecretKey::from_bytes(std::vector<uint8_t>(33)));
  auto k = SecretKey::from_bytes(std::vector<uint8_t>(32, 7));
  ASSERT_TRUE(k);
  EXPECT_TRUE(is_valid_public_key(k->public_key().bytes()));
  // Two random keys are practically never equal, so this catches a generator that returns a
  // constant.
  EXPECT_FALSE(SecretKey::generate() == SecretKey::generate());
}

}  // namespace
}  // namespace quelt::transport
