/*
 * Checks how manifest text is parsed and validated, and how its signature and the keys for it are
 * accepted or refused. Most manifest cases start from one valid JSON text, alter a single part,
 * and compare the exact error, so a changed wording or order of messages fails here. The signature
 * cases sign such a text with fresh test keys and then vary the bytes, the key list or the
 * signature file.
 */
#include "web_bundle/manifest.hpp"

#include <gtest/gtest.h>

#include "tests/web_bundle/test_signing.hpp"
#include "web_bundle/web_update_config.hpp"

namespace quelt::web_bundle {
namespace {

using testing::bytes_of;
using testing::TestKey;

// Satisfies the hash rule with 64 lower-case hex digits; HashForms also searches for this text to
// swap in bad hashes.
const std::string kHash = "sha256-" + std::string(64, 'a');

// Both arguments are pasted in as raw JSON: build may be 1.0 or a quoted string, and extra must
// bring its own leading comma because it follows the archive object.
std::string manifest_text(std::string_view build = "12", std::string_view extra = "") {
  return R"({"format":"wextaldb.quelt.web","formatVersion":1,"channel":"stable","version":"1.2.0","buildNumber":)" +
         std::string(build) +
         R"(,"minShellVersion":1,"entry":"index.html","archive":{"path":"b.zip","hash":")" + kHash +
         R"(","size":10})" + std::string(extra) + "}";
}

Result<Manifest> validate(std::string_view text, bool require_archive = true) {
  return validate_manifest(bytes_of(text), require_archive);
}

TEST(ManifestRules, EveryRuleSpeaksInTableOrder) {
  // Breaks every rule that the expected message lists. The text gives version before buildNumber,
  // yet the message names it after minShellVersion, so the order comes from the validator and not
  // from the input.
  auto r = validate(
      R"({"format":"wextaldb.quelt.WEB","formatVersion":2,"version":"","buildNumber":0,"minShellVersion":0,)"
      R"("entry":"/index.html","archive":{"path":"a//b.zip","hash":"sha256-ABC","size":0}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "manifest is invalid: format must be wextaldb.quelt.web, formatVersion must be 1, "
            "buildNumber must be a "
            "positive integer, minShellVersion must be a positive integer, version must be a "
            "string, entry must be "
            "a relative path, archive.path must be a relative path, archive.hash must be "
            "sha256-<hex>, archive.size "
            "must be a positive integer");

  // Without an archive there is one message for the whole object in place of the three about its
  // path, hash and size.
  auto missing = validate(
      R"({"format":"x","formatVersion":1,"version":"v","buildNumber":1,"minShellVersion":1,"entry":"a"})");
  EXPECT_EQ(missing.error(),
            "manifest is invalid: format must be wextaldb.quelt.web, archive is missing");
}

TEST(ManifestRules, NumberBoundsAndArchiveRequirement) {
  // The upper bound of buildNumber is 2^53, inclusive: up to there a double holds every whole
  // number exactly, and one more is refused.
  EXPECT_TRUE(validate(manifest_text("9007199254740992")).ok());
  EXPECT_EQ(validate(manifest_text("9007199254740993")).error(),
            "manifest is invalid: buildNumber must be a positive integer");
  EXPECT_EQ(validate(manifest_text("0")).error(),
            "manifest is invalid: buildNumber must be a positive integer");
  // minShellVersion does not share that bound: the largest u64, 2^64 - 1, must come through
  // unrounded.
  auto huge_shell =
      validate(R"({"format":"wextaldb.quelt.web","formatVersion":1,"version":"v","buildNumber":1,)"
               R"("minShellVersion":18446744073709551615,"entry":"index.html"})",
               false);
  ASSERT_TRUE(huge_shell.ok()) << huge_shell.error();
  EXPECT_EQ(huge_shell->minShellVersion, 18446744073709551615ull);
  EXPECT_FALSE(huge_shell->archive);

  // An explicit null counts as no archive, so the outcome depends on require_archive alone.
  const char *no_archive =
      R"({"format":"wextaldb.quelt.web","formatVersion":1,"version":"v","buildNumber":1,"minShellVersion":1,"entry":"i.html","archive":null})";
  EXPECT_TRUE(validate(no_archive, false).ok());
  EXPECT_EQ(validate(no_archive, true).error(), "manifest is invalid: archive is missing");
}

TEST(ManifestRules, HashForms) {
  // Upper-case digits, one digit too few, one too many, and an upper-case prefix: the match is
  // exact in both length and case.
  for (std::string hash : {"sha256-" + std::string(64, 'A'), "sha256-" + std::string(63, 'a'),
                           "sha256-" + std::string(65, 'a'), "SHA256-" + std::string(64, 'a')}) {
    std::string text = manifest_text();
    text.replace(text.find(kHash), kHash.size(), hash);
    EXPECT_EQ(validate(text).error(), "manifest is invalid: archive.hash must be sha256-<hex>")
        << hash;
  }
}

TEST(ManifestReader, ErrorsCarryPrefixAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {manifest_text("1.0"),
       "manifest: invalid type: floating point `1.0`, expected u64 at line 1 column "},
      {manifest_text("-1"), "manifest: invalid type: integer `-1`, expected u64"},
      {manifest_text("\"12\""), "manifest: invalid type: string \"12\", expected u64"},
      {manifest_text("12", R"(,"version":"again")"), "manifest: duplicate field `version`"},
      {R"({"format":"wextaldb.quelt.web"})",
       "manifest: missing field `formatVersion` at line 1 column 31"},
      {R"({"format":"wextaldb.quelt.web","formatVersion":1,"version":3,"buildNumber":1,"minShellVersion":1,"entry":"a"})",
       "manifest: invalid type: integer `3`, expected a string"},
      {R"(["wextaldb.quelt.web",1,null])",
       "manifest: invalid length 3, expected struct Manifest with 8 elements"},
      {manifest_text() + "\n x", "manifest: trailing characters at line 2 column 2"},
      {R"({"format":"wextaldb.quelt.web","formatVersion":1,"version":"v","buildNumber":1,"minShellVersion":1,"entry":"a","archive":["p","h"]})",
       "manifest: invalid length 2, expected struct ArchiveInfo with 3 elements"},
  };
  for (const auto &c : cases) {
    auto r = validate(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    // Several expected texts stop before the position, so its presence is checked separately for
    // every case.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(ManifestReader, ArrayFormUnknownMembersAndChannel) {
  // An array gives the fields by place: the null stands for channel, 5 is buildNumber, and the
  // nested array holds path, hash and size.
  auto arr = validate(R"(["wextaldb.quelt.web",1,null,"v",5,1,"index.html",["b.zip",")" + kHash +
                      R"(",3]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->buildNumber, 5u);
  EXPECT_EQ(arr->archive->size, 3u);
  auto extra = validate(manifest_text("12", R"(,"notes":{"deep":[1,2,{"x":null}]})"));
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->channel, "stable");
  std::string no_channel = manifest_text();
  // 19 is the length of the channel member with its comma, so what remains is still valid JSON.
  no_channel.erase(no_channel.find(R"("channel":"stable",)"), 19);
  EXPECT_TRUE(validate(no_channel).ok());
}

TEST(RelativePath, Rule) {
  // Dots are refused only when they make up a whole segment, so a..b and .hidden pass.
  for (const char *ok : {"index.html", "a/b/c.js", "a..b", ".hidden"})
    EXPECT_TRUE(is_plain_relative_path(ok)) << ok;
  // Empty segments fail too, including the one after a trailing slash, as does a backslash.
  for (const char *bad : {"", "/a", "a\\b", "a//b", "a/", "./a", "a/./b", "a/../b", ".."})
    EXPECT_FALSE(is_plain_relative_path(bad)) << bad;
}

TEST(Base64Keys, StrictDecodingDropsBadTexts) {
  TestKey key;
  std::string good = key.base64_public();
  // A 32-byte key encodes to 44 characters ending in a single '=', which this cuts off.
  std::string unpadded = good.substr(0, good.size() - 1);
  std::string stray_bits = good;
  // The last character before '=' carries 2 spare bits, which must be zero.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Index 42 is the last character before the padding. With its spare bits zero its alphabet
  // position is a multiple of 4, at most 60, so adding 1 stays inside the alphabet and sets a
  // spare bit.
  stray_bits[42] = alphabet[alphabet.find(good[42]) + 1];
  // AAAA is well-formed base64 but decodes to 3 bytes, too short for a key.
  std::vector<std::string> texts = {"not base64!", unpadded, good + "\n", "AAAA", stray_bits, good};
  auto keys = decode_base64_keys(texts);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], key.pk);
  // With no usable key left there is no update source at all, rather than one that can verify
  // nothing.
  EXPECT_FALSE(make_web_update_source("https://x/stable/quelt-web-bundle.json", {"AAAA"}));
}

TEST(Signature, VerifiesExactBytesUnderAnyKey) {
  TestKey a, b;
  const std::string manifest = manifest_text();
  const std::vector<VerifyingKey> both = {a.pk, b.pk};
  EXPECT_TRUE(verify_manifest_signature(bytes_of(manifest), a.signature_file(manifest), both));
  EXPECT_TRUE(verify_manifest_signature(bytes_of(manifest), b.signature_file(manifest), both));
  // One added byte on either side, in the manifest or in what was signed, breaks the match; the
  // JSON meaning does not count.
  EXPECT_FALSE(
      verify_manifest_signature(bytes_of(manifest + "\n"), a.signature_file(manifest), both));
  EXPECT_FALSE(
      verify_manifest_signature(bytes_of(manifest), a.signature_file(manifest + " "), both));
  EXPECT_FALSE(
      verify_manifest_signature(bytes_of(manifest), a.signature_file(manifest), std::vector{b.pk}));

  // A key that is not a curve point is skipped; the next key still verifies.
  VerifyingKey not_a_point;
  not_a_point.fill(0xFF);
  // The top bit of the last byte is the sign of x, so clearing it leaves y = 2^255 - 1, which is
  // above the field prime 2^255 - 19.
  not_a_point[31] = 0x7F;
  EXPECT_TRUE(verify_manifest_signature(bytes_of(manifest), a.signature_file(manifest),
                                        std::vector{not_a_point, a.pk}));
}

TEST(Signature, MalformedFilesAreRejected) {
  TestKey a;
  const std::string manifest = manifest_text();
  const std::vector<VerifyingKey> keys = {a.pk};
  std::string good = a.signature_file(manifest);
  // 13 skips the member name, colon and opening quote; 64 bytes take 88 base64 characters, the
  // last two being '='.
  auto sig_b64 = good.substr(good.find("\"signature\":\"") + 13, 88);
  std::uint8_t sig[64];
  ASSERT_EQ(sodium_base642bin(sig, 64, sig_b64.data(), 88, nullptr, nullptr, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  auto file = [](std::string alg, std::string signature) {
    return R"({"alg":")" + alg + R"(","signature":")" + signature + R"("})";
  };
  // The first case shows that the algorithm name is case-sensitive; its signature is otherwise
  // genuine.
  std::string cases[] = {
      a.signature_file(manifest, "Ed25519"),
      file("ed25519", sig_b64.substr(0, 86)),                 // padding removed
      file("ed25519", TestKey::to_base64(sig, 63)),           // 63 bytes
      file("ed25519", TestKey::to_base64(sig, 64) + "AAAA"),  // longer than 64 bytes
      R"({"alg":"ed25519"})",                                 // missing signature
      good + "x",                                             // trailing text
  };
  for (const auto &c : cases)
    EXPECT_FALSE(verify_manifest_signature(bytes_of(manifest), c, keys)) << c;
  // The same helper with the untouched signature passes, so the refusals above come from the
  // altered values and not from the way the file is put together.
  EXPECT_TRUE(verify_manifest_signature(bytes_of(manifest), file("ed25519", sig_b64), keys));
}

TEST(Signature, SmallOrderKeysAndPointsAndLargeSAreRejected) {
  const std::string manifest = manifest_text();
  // The identity point as key, R the identity and S zero: [S]B - [k]A == R holds for any message,
  // so only the small-order checks refuse it.
  VerifyingKey identity{};
  identity[0] = 1;
  std::uint8_t sig[64] = {0};
  // R fills the first 32 bytes and S the last 32; a leading 1 followed by zeros encodes the
  // identity, as in the key above.
  sig[0] = 1;
  std::string forged = R"({"alg":"ed25519","signature":")" + TestKey::to_base64(sig, 64) + R"("})";
  EXPECT_FALSE(verify_manifest_signature(bytes_of(manifest), forged, std::vector{identity}));

  // A real signature with L added to S (non-canonical S) must fail.
  TestKey a;
  std::string good = a.signature_file(manifest);
  auto sig_b64 = good.substr(good.find("\"signature\":\"") + 13, 88);
  std::uint8_t real[64];
  ASSERT_EQ(sodium_base642bin(real, 64, sig_b64.data(), 88, nullptr, nullptr, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // L is the order of the base point, so S + L gives the same [S]B and the equation still holds; a
  // range check on S has to refuse it.
  static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                     0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                     0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Adds byte by byte from the lowest: 0xF0 + 0xED is 0x1DD, which stores 0xDD and carries 1. A
    // genuine S is below L, so the sum fits in 32 bytes and no carry is left at the end.
    unsigned sum = real[32 + i] + L[i] + carry;
    real[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  std::string big_s = R"({"alg":"ed25519","signature":")" + TestKey::to_base64(real, 64) + R"("})";
  EXPECT_FALSE(verify_manifest_signature(bytes_of(manifest), big_s, std::vector{a.pk}));
}

}  // namespace
}  // namespace quelt::web_bundle
