// Minisign verification (keys and signatures made here and by Debian's minisign) and the
// release document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell_update/minisign.hpp"
#include "shell_update/release.hpp"
#include "tests/shell_update/minisign_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::shell_update {
namespace {

using testing::MinisignSigner;

// Reads the whole file unchanged, in binary mode. A file that cannot be opened gives an empty
// string, so a missing file shows up later as a failed read of the key or signature.
std::string file_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Minisign, PrehashedAndLegacySignaturesVerifyAndChangesFail) {
  // Two independent key pairs: `signer` owns the key under test, `other` only makes well-formed
  // signatures that this key must refuse.
  MinisignSigner signer, other;
  auto key = read_minisign_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  const std::string data = "the program folder";
  for (bool prehashed : {true, false}) {
    std::string signature = signer.sign(data, prehashed);
    EXPECT_TRUE(verify_minisign(*key, signature, as_bytes(data)).ok()) << prehashed;
    EXPECT_EQ(verify_minisign(*key, signature, as_bytes("the program folder!")).error(),
              "signature verification failed");
    // The data is unchanged here, so the mismatch of keys has to be reported as an error of its
    // own, apart from a failed verification.
    EXPECT_EQ(verify_minisign(*key, other.sign(data, prehashed), as_bytes(data)).error(),
              "invalid signature: made with another key");
  }
  // A changed trusted comment breaks the global signature.
  auto text = base64_decode(signer.sign(data));
  ASSERT_TRUE(text);
  std::string file(as_text(*text));
  // Old and new text are both 11 characters, so only one digit changes. The signature over the
  // data still matches, which leaves the global signature as the one that can fail.
  file.replace(file.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(verify_minisign(*key, base64_encode(as_bytes(file)), as_bytes(data)).error(),
            "signature verification failed");
  EXPECT_FALSE(verify_minisign(*key, "not base64!", as_bytes(data)).ok());
  // Valid Base64 this time, but the text inside has two lines where a signature file has four.
  EXPECT_FALSE(verify_minisign(*key, base64_encode(as_bytes("a\nb\n")), as_bytes(data)).ok());
  // `AAAA` decodes to 3 bytes, far short of a minisign public key.
  EXPECT_FALSE(read_minisign_key(base64_encode(as_bytes("untrusted comment: x\nAAAA\n"))));
}

// The files of Debian's minisign read the same way.
TEST(Minisign, FilesOfTheMinisignTool) {
  testing_support::TempDir dir("minisign");
  const std::string d = dir.path().string();
  // `-W` makes a key without a password, so neither this command nor the signing below stops at a
  // prompt.
  ASSERT_EQ(std::system(("minisign -G -W -p " + d + "/pub.key -s " + d +
                         "/sec.key >/dev/null 2>&1 </dev/null")
                            .c_str()),
            0)
      << "minisign is installed by scripts/setup.sh";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // minisign reads them.
  std::ofstream(dir / "data") << "release bytes";
  ASSERT_EQ(
      std::system(("minisign -S -s " + d + "/sec.key -m " + d + "/data >/dev/null 2>&1 </dev/null")
                      .c_str()),
      0);
  // The reader takes the whole key file as Base64, comment line included, so the text is encoded
  // once more although its key line is Base64 already.
  auto key = read_minisign_key(base64_encode(as_bytes(file_text(dir / "pub.key"))));
  ASSERT_TRUE(key) << key.error();
  std::string signature = base64_encode(as_bytes(file_text(dir / "data.minisig")));
  EXPECT_TRUE(verify_minisign(*key, signature, as_bytes("release bytes")).ok());
  // Same length with only the last byte changed.
  EXPECT_FALSE(verify_minisign(*key, signature, as_bytes("release bytez")).ok());
}

TEST(ReleaseDocument, Readings) {
  // The Windows entry has an http address, which would be refused for the chosen platform; reading
  // succeeds because only the linux-x86_64 entry counts. The leading `v` of the version is
  // dropped.
  const std::string good = R"({"version":"v0.2.0","notes":"n","pub_date":"2026-01-02T03:04:05Z",
    "platforms":{"windows-x86_64":{"url":"http://x","signature":"s"},
                 "linux-x86_64":{"url":"https://h/q.tar.gz","signature":"c2ln"}}})";
  auto release = read_release_document(good);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->url, "https://h/q.tar.gz");
  EXPECT_EQ(release->signature, "c2ln");
  EXPECT_EQ(release->pub_date, "2026-01-02T03:04:05Z");

  // The "next" case also lacks a platform entry, so it fixes the order too: the version is checked
  // first.
  struct Case {
    const char *text;
    const char *error;
  } bad[] = {
      {"[]", "invalid release document: not a JSON object"},
      {R"({"version":"next","platforms":{}})",
       "invalid release document: `version` is not a semantic version"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://a","signature":"s"}}})",
       "invalid release document: no entry for platform linux-x86_64"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://a","signature":"s"}}})",
       "invalid release document: the artifact address is not https"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a"}}})",
       "invalid release document: the platform entry needs the texts `url` and `signature`"},
  };
  for (const auto &c : bad) EXPECT_EQ(read_release_document(c.text).error(), c.error) << c.text;
  // The document is read as outside JSON: nothing after it, not even past a NUL byte, and at
  // most 127 levels.
  const std::string deep = R"({"version":"0.2.0","x":)" + std::string(127, '[') +
                           std::string(127, ']') + "," + good.substr(1);
  // `deep` is well-formed JSON, but its outer object and 127 arrays make 128 levels, one too many.
  for (const std::string &text : {good + '\0' + "{}", good + " x", deep})
    EXPECT_EQ(read_release_document(text).error(), "invalid release document: not a JSON object");

  Release r{.version = "0.1.30"};
  EXPECT_TRUE(is_newer(r, "0.1.29"));
  EXPECT_FALSE(is_newer(r, "0.1.30"));
  EXPECT_FALSE(is_newer(r, "0.2.0"));
  // A pre-release ranks below its own release: 0.2.0-beta.1 is newer than 0.1.29 but not than
  // 0.2.0.
  r.version = "0.2.0-beta.1";
  EXPECT_TRUE(is_newer(r, "0.1.29"));
  EXPECT_FALSE(is_newer(r, "0.2.0"));
}

}  // namespace
}  // namespace quelt::shell_update
