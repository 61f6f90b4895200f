/*
 * Runs whole update passes against an update server held in memory, and checks what each leaves on
 * disk and which requests it made. Server publishes a signed manifest, its signature and a zip
 * archive through a fake fetcher, and pass() hands its layout to fetch_and_install_web_update. A
 * pass fetches manifest and signature, stores the time of the check, and then downloads and
 * installs the archive if the build is wanted. Many tests rely on that order: the number of
 * requests and the stored check time show how far a pass came.
 */
#include "web_bundle/update_pass.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/web_bundle/build_fixtures.hpp"
#include "tests/web_bundle/fake_fetcher.hpp"
#include "tests/web_bundle/test_signing.hpp"
#include "tests/web_bundle/zip_fixture.hpp"
#include "web_bundle/boot_state.hpp"
#include "web_bundle/bundle_install.hpp"
#include "web_bundle/state_keeper.hpp"

namespace quelt::web_bundle {
namespace {

using testing::FakeFetcher;
using testing::Layout;
using testing::read_text;
using testing::TestKey;
using testing::write_text;
using testing::write_zip;
using testing::ZipEntry;

const std::string kManifestUrl = "https://updates.test/stable/quelt-web-bundle.json";
const std::string kSigUrl = "https://updates.test/stable/quelt-web-bundle.json.sig";
// The fixed time of the fake clock, in milliseconds, so that stored check times can be compared
// exactly.
constexpr double kNow = 1800000000000.0;

// Gives a hash in the form the manifest carries: the prefix sha256- and then the digest in hex.
std::string sha256_text(const std::string &bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
  return "sha256-" + hex_string(digest);
}

// An update server in memory with one signed release.
struct Server {
  Layout layout;
  TestKey key;
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::string manifest;
  std::string archive;
  double now = kNow;

  Server() {
    // The public half of key is the one key the layout accepts, so a signature by another TestKey
    // must fail.
    layout.ota->updateSource = WebUpdateSource{kManifestUrl, {key.pk}};
    layout.ota->seams.fetcher = fetcher;
    // The clock captures this, so a Server must stay at the address where it was built.
    layout.ota->seams.clock = [this] { return now; };
  }

  // Publishes build `n`; `size_delta` and `hash` let a test make the manifest lie.
  void publish(std::uint64_t n, std::vector<ZipEntry> entries = {{"index.html", "NEW"}},
               std::string archive_path = "b.zip", std::uint64_t min_shell = 1, long size_delta = 0,
               std::string hash = "") {
    auto zip_path = layout.dir / "published.zip";
    // A failed ASSERT leaves publish but not the calling test, which goes on with nothing newly
    // served.
    ASSERT_TRUE(write_zip(zip_path, entries));
    archive = read_text(zip_path);
    // Doubled braces are literal braces to fmt. An empty hash means the true hash of the archive,
    // and size_delta is added to the true size.
    manifest = fmt::format(
        R"({{"format":"wextaldb.quelt.web","formatVersion":1,"version":"2.0.{}","buildNumber":{},"minShellVersion":{},"entry":"index.html","archive":{{"path":"{}","hash":"{}","size":{}}}}})",
        n, n, min_shell, archive_path, hash.empty() ? sha256_text(archive) : hash,
        static_cast<long>(archive.size()) + size_delta);
    fetcher->serve(kManifestUrl, manifest);
    // The manifest is signed after any false size or hash went in, so the signature stays valid
    // and the pass gets as far as the archive checks.
    fetcher->serve(kSigUrl, key.signature_file(manifest));
    fetcher->serve("https://updates.test/stable/" + archive_path, archive);
  }

  // Without an interval the pass is not gated and runs however recent the last check was.
  Result<std::optional<WebBuild>> pass(std::optional<MinInterval> interval = std::nullopt) {
    return fetch_and_install_web_update(*layout.ota, interval);
  }
  BootState state() const { return read_boot_state(layout.ota->statePath).state; }
  bool has_build(std::uint64_t n) const {
    return std::filesystem::exists(layout.ota->webDir / "builds" / std::to_string(n));
  }
  bool staging_left() const { return std::filesystem::exists(layout.ota->webDir / "staging"); }
};

TEST(UpdatePass, InstallsANewerSignedBuild) {
  Server s;
  // The archive brings its own .quelt-verified.json to show that it cannot take the place of the
  // record written by the install.
  s.publish(
      12,
      {{"index.html", "NEW"}, {".quelt-verified.json", "from the archive"}, {"js/app.js", "JS"}});
  std::filesystem::create_directories(s.layout.ota->webDir /
                                      "builds/12/stale");  // left from an earlier try
  auto r = s.pass();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(*r);
  const auto dir = s.layout.ota->webDir / "builds/12";
  // The first star unwraps the Result, the second the optional build.
  EXPECT_EQ(**r, (WebBuild{"2.0.12", dir, "index.html", 12, 1, true}));
  EXPECT_EQ(read_text(dir / "index.html"), "NEW");
  // The record holds the signed manifest byte for byte, not the text from the archive.
  EXPECT_EQ(read_text(dir / ".quelt-verified.json"), s.manifest);
  // The build folder is replaced as a whole; merging into the old one would have kept the stale
  // entry.
  EXPECT_FALSE(std::filesystem::exists(dir / "stale"));
  EXPECT_FALSE(s.staging_left());
  EXPECT_EQ(s.state().lastCheckAt, kNow);
  ASSERT_EQ(installed_web_builds(*s.layout.ota).size(), 1u);

  // The three requests are manifest, signature and archive, in this order. The manifest is asked
  // for with no-cache, the archive without extra headers.
  ASSERT_EQ(s.fetcher->requests.size(), 3u);
  EXPECT_EQ(s.fetcher->requests[0].headers, std::vector<std::string>{"Cache-Control: no-cache"});
  EXPECT_EQ(s.fetcher->requests[1].url, kSigUrl);
  EXPECT_TRUE(s.fetcher->requests[2].headers.empty());
  for (const auto &req : s.fetcher->requests) EXPECT_GT(req.deadline.count(), 0);
}

TEST(UpdatePass, ArchivePathInASubFolder) {
  Server s;
  s.publish(3, {{"index.html", "NEW"}}, "web/b.zip");
  ASSERT_TRUE(s.pass().ok());
  // The archive path is resolved against the folder of the manifest URL and may have folders of
  // its own.
  EXPECT_EQ(s.fetcher->urls().back(), "https://updates.test/stable/web/b.zip");
  EXPECT_TRUE(s.has_build(3));
}

TEST(UpdatePass, OffMeansNothingAtAll) {
  Server s;
  s.publish(5);
  s.layout.ota->updateSource.reset();
  // A pass that took the poisoned lock would return an error, so an ok result shows that it was
  // left alone.
  s.layout.ota->lock.poison_for_test();  // not even the lock is taken
  for (auto interval : {std::optional<MinInterval>(), std::optional(kBackgroundInterval)}) {
    auto r = s.pass(interval);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
  // No request and no state file: a pass with updates off does not even count as a check.
  EXPECT_TRUE(s.fetcher->requests.empty());
  EXPECT_FALSE(std::filesystem::exists(s.layout.ota->statePath));
}

TEST(UpdatePass, Gate) {
  // The interval is six hours, 21600000 ms. A check exactly that old lets the pass run, and one 1
  // ms younger does not. A time slightly in the future still blocks, but one more than a day ahead
  // is not believed, so a wrong clock cannot stop updates for long.
  struct Case {
    double last_check_at;
    bool runs;
  } cases[] = {
      {kNow - 21600000, true},
      {kNow - 21599999, false},
      {kNow + 3600000, false},      // an hour ahead: still waits
      {kNow + 86400000 + 1, true},  // more than a day ahead counts as never
  };
  for (const auto &c : cases) {
    Server s;
    s.publish(5);
    ASSERT_TRUE(write_boot_state(s.layout.ota->statePath,
                                 BootState{0, 0, std::nullopt, {}, c.last_check_at})
                    .ok());
    auto r = s.pass(kBackgroundInterval);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(s.fetcher->requests.empty(), !c.runs) << c.last_check_at;
    EXPECT_EQ(s.has_build(5), c.runs);
    // Ungated passes always run.
    if (!c.runs) {
      EXPECT_TRUE(s.pass().ok() && s.has_build(5));
    }
  }
  // MinInterval holds seconds and nanoseconds. 1000 ms have passed 0.999999999 s, while 999 ms
  // fall short of 1000000000 ns, which count as one full second.
  EXPECT_TRUE(interval_passed(1000, 0, MinInterval{0, 999999999}));
  EXPECT_FALSE(interval_passed(999, 0, MinInterval{0, 1000000000}));
}

// The limits are 4 MiB for the manifest and 64 KiB for the signature, both inclusive. A body of
// spaces at the limit is accepted by the fetch and fails as a signature; one byte more fails in
// the fetch, so the error text tells which step stopped the pass.
TEST(UpdatePass, SizeLimitsOfManifestAndSignature) {
  struct Case {
    std::size_t manifest_size, sig_size;
    std::string error;
  } cases[] = {
      {4194304, 100, "web bundle signature is invalid"},
      {4194305, 100, kManifestUrl + ": response too large"},
      {100, 65536, "web bundle signature is invalid"},
      {100, 65537, kSigUrl + ": response too large"},
  };
  for (const auto &c : cases) {
    Server s;
    s.fetcher->serve(kManifestUrl, std::string(c.manifest_size, ' '));
    s.fetcher->serve(kSigUrl, std::string(c.sig_size, ' '));
    auto r = s.pass();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(UpdatePass, BadSignatureOrManifestWritesNothing) {
  Server s;
  s.publish(9);
  // A valid key pair that the layout does not list.
  TestKey other;
  // In order: a signature by the wrong key, a manifest with one byte added after signing, a
  // signature file that is not UTF-8, and a correctly signed manifest that lacks fields. Column 14
  // is the closing brace of that last manifest.
  struct Case {
    std::string manifest, sig;
    std::string error;
  } cases[] = {
      {s.manifest, other.signature_file(s.manifest), "web bundle signature is invalid"},
      {s.manifest + "\n", s.key.signature_file(s.manifest), "web bundle signature is invalid"},
      {s.manifest, "\xff\xfe", "invalid utf-8 sequence in the signature file"},
      {R"({"format":"x"})", s.key.signature_file(R"({"format":"x"})"),
       "manifest: missing field `formatVersion` at line 1 column 14"},
  };
  for (const auto &c : cases) {
    s.fetcher->serve(kManifestUrl, c.manifest);
    s.fetcher->serve(kSigUrl, c.sig);
    auto r = s.pass();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // The check time is not stored either, so a bad answer does not hold back the next gated pass.
    EXPECT_FALSE(std::filesystem::exists(s.layout.ota->statePath));
    EXPECT_FALSE(s.has_build(9));
  }
  // A transport error is passed on with the URL in front, which shows which request failed.
  s.fetcher->fail(kManifestUrl, "Could not resolve host: updates.test");
  EXPECT_EQ(s.pass().error(), kManifestUrl + ": Could not resolve host: updates.test");
}

TEST(UpdatePass, SkipsUnwantedBuildsButRecordsTheCheck) {
  // With build 10 shipped, build 10 is not newer, build 11 is on the failed list, and build 30
  // asks for shell version 2.
  struct Case {
    std::uint64_t build, min_shell;
    std::vector<std::uint64_t> failed;
  } cases[] = {{10, 1, {}}, {11, 1, {11}}, {30, 2, {}}};
  for (const auto &c : cases) {
    Server s;
    s.layout.ship(testing::manifest_json(10, 1, false));
    ASSERT_TRUE(
        write_boot_state(s.layout.ota->statePath, BootState{0, 0, std::nullopt, c.failed, 0}).ok());
    s.publish(c.build, {{"index.html", "NEW"}}, "b.zip", c.min_shell);
    auto r = s.pass();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(s.fetcher->requests.size(), 2u);  // no archive request
    EXPECT_EQ(s.state().lastCheckAt, kNow);
    EXPECT_EQ(s.state().failedBuilds, c.failed);
  }
  // A build must be strictly newer than the current one: 1 over 0 is wanted, 5 over 5 is not.
  EXPECT_TRUE(should_download_build(1, 1, 0, {}));
  EXPECT_FALSE(should_download_build(5, 1, 5, {}));
}

TEST(UpdatePass, ArchiveFailuresLeaveNoBuildButKeepTheCheck) {
  // A size_delta of -1 makes the archive one byte longer than signed, and +1 one byte shorter,
  // each with its own error. The entry index.html/ is a folder, so it does not count as the start
  // page.
  struct Case {
    std::vector<ZipEntry> entries;
    long size_delta;
    bool wrong_hash;
    std::string error;
  } cases[] = {
      {{{"index.html", "NEW"}},
       -1,
       false,
       "web bundle archive is larger than the signed manifest says"},
      {{{"index.html", "NEW"}}, +1, false, "web bundle archive has the wrong size"},
      {{{"index.html", "NEW"}},
       0,
       true,
       "web bundle archive hash does not match the signed manifest"},
      {{{"main.html", "NEW"}}, 0, false, "web bundle is missing index.html"},
      {{{"index.html/", ""}}, 0, false, "web bundle is missing index.html"},
      {{{"index.html", "NEW"}, {"../x", "EVIL"}},
       0,
       false,
       "web bundle entry ../x leaves the bundle"},
  };
  for (const auto &c : cases) {
    Server s;
    s.publish(7, c.entries, "b.zip", 1, c.size_delta,
              c.wrong_hash ? "sha256-" + std::string(64, 'f') : "");
    auto r = s.pass();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(s.has_build(7));
    EXPECT_FALSE(s.staging_left());
    // The check time is written before the archive is fetched, so a failed archive does not undo
    // it.
    EXPECT_EQ(s.state().lastCheckAt, kNow);
    EXPECT_FALSE(std::filesystem::exists(s.layout.dir / "local/x"));
    // A gated pass now waits; an ungated one tries again.
    s.fetcher->requests.clear();
    EXPECT_FALSE(*s.pass(kBackgroundInterval));
    EXPECT_TRUE(s.fetcher->requests.empty());
  }
}

TEST(UpdatePass, StateWriteFailureStopsBeforeDownloading) {
  Server s;
  s.publish(4);
  // A folder that is not empty occupies the path of the temporary state file, so the state cannot
  // be written.
  std::filesystem::create_directories(s.layout.dir / "roaming/quelt-state.json.tmp/blocker");
  auto r = s.pass();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  // Manifest and signature were fetched, but the archive was not. Downloading without a stored
  // check time would let the next gated pass repeat all of it.
  EXPECT_EQ(s.fetcher->requests.size(), 2u);
  EXPECT_FALSE(s.has_build(4));
}

TEST(UpdatePass, PoisonedLock) {
  Server s;
  s.publish(4);
  s.layout.ota->lock.poison_for_test();
  // With an update source set, the pass does take the lock and returns its error instead of
  // throwing.
  EXPECT_EQ(s.pass().error(), "poisoned lock: another task failed inside");
}

TEST(UpdatePass, SiblingUrl) {
  // The query is cut off and the last path segment replaced. A URL that ends in a slash keeps its
  // whole path, and one without any slash is an error.
  EXPECT_EQ(*sibling_url("https://h/a/b/x.json?q=1", "y.sig"), "https://h/a/b/y.sig");
  EXPECT_EQ(*sibling_url("https://h/stable/", "quelt-web-bundle.json.sig"),
            "https://h/stable/quelt-web-bundle.json.sig");
  EXPECT_EQ(sibling_url("no-slash", "x").error(), "manifest URL has no path");
}

}  // namespace
}  // namespace quelt::web_bundle

namespace quelt::web_bundle {
namespace {

TEST(UpdatePass, RejectedStateFileIsSetAsideAndTheCheckIsWritten) {
  Server s;
  s.publish(6);
  // JSON cut off in the middle, which cannot be parsed.
  const std::string damaged = "{\"minWebBuild\": 4,";
  write_text(s.layout.ota->statePath, damaged);
  // Even this gated pass runs, because an unreadable state gives no earlier check time to wait
  // for.
  auto r = s.pass(kBackgroundInterval);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(s.has_build(6));
  // The damaged bytes are kept unchanged in a file of their own, and the state path gets a new,
  // readable file.
  EXPECT_EQ(read_text(rejected_state_path(*s.layout.ota)), damaged);
  auto state = read_boot_state(s.layout.ota->statePath);
  ASSERT_FALSE(state.unusable);
  EXPECT_GT(state.state.lastCheckAt, 0);
  s.fetcher->requests.clear();
  EXPECT_FALSE(*s.pass(kBackgroundInterval));  // the check is remembered on disk
  EXPECT_TRUE(s.fetcher->requests.empty());
}

}  // namespace
}  // namespace quelt::web_bundle
