/*
 * Tests how a start picks the web build to serve and how a finished start is recorded. The disk
 * tests lay out shipped and downloaded builds with Layout, then call choose_boot_build, which
 * stores its attempt count in the file at ota.statePath. The next call reads that file back, so
 * repeated calls stand for restarts without a completed start in between. record_boot_complete
 * ends such a run: it clears the pending attempt, updates the state and only then deletes older
 * and failed downloads. The selection rules themselves are tested through decide_boot_build, which
 * gets the state and builds as arguments and needs no disk.
 */
#include "web_bundle/boot_choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log_setup.hpp"
#include "tests/web_bundle/build_fixtures.hpp"
#include "web_bundle/state_keeper.hpp"

namespace quelt::web_bundle {
namespace {

using testing::Layout;
using testing::manifest_json;
using testing::read_text;
using testing::write_text;

// A missing state file passes this check as well, since read_boot_state reports it as an empty
// state and not as unusable. Tests that need the file to exist must check that separately.
BootState state_of(const Ota &ota) {
  auto r = read_boot_state(ota.statePath);
  EXPECT_FALSE(r.unusable);
  return r.state;
}

// A folder in place of the temporary file makes every write of the boot state fail.
void block_state_writes(const Ota &ota) {
  // The inner folder keeps the temporary path non-empty, so removing it with a plain,
  // non-recursive remove would fail too.
  std::filesystem::create_directories(ota.statePath.parent_path() / "quelt-state.json.tmp" /
                                      "blocker");
}

// Sorting makes the comparison independent of the order in which the folders are listed.
// Duplicates are kept, so a build listed twice by mistake still fails a test.
std::vector<std::uint64_t> numbers(const std::vector<WebBuild> &builds) {
  std::vector<std::uint64_t> out;
  for (const auto &b : builds) out.push_back(b.buildNumber);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShippedBuild, ManifestOrDefaults) {
  Layout l;
  EXPECT_FALSE(bundled_web_build(*l.ota));
  l.ship();
  // With index.html but no manifest, the shipped build gets default values: version "bundled",
  // build number 0 and shell level 1.
  EXPECT_EQ(*bundled_web_build(*l.ota),
            (WebBuild{"bundled", l.ota->bundledDir, "index.html", 0, 1, false}));
  // A manifest that fails validation does not hide the shipped build; it falls back to the same
  // defaults as a missing one.
  l.ship(manifest_json(0));  // build number 0 fails validation
  EXPECT_EQ(bundled_web_build(*l.ota)->version, "bundled");
  // ship() writes only index.html, so app.html does not exist here and the build is still
  // returned.
  l.ship(manifest_json(7, 2, false, "app.html", "7.0"));  // no archive needed, entry not checked
  EXPECT_EQ(*bundled_web_build(*l.ota),
            (WebBuild{"7.0", l.ota->bundledDir, "app.html", 7, 2, false}));
}

TEST(InstalledBuilds, ListingRules) {
  Layout l;
  EXPECT_TRUE(installed_web_builds(*l.ota).empty());
  // Folder names are compared as numbers: "0012" reads as 12 and "+13" as 13, and both agree with
  // their markers.
  l.download("0012", manifest_json(12));
  l.download("+13", manifest_json(13));
  // This folder and the next two carry a valid marker for build 12, so only their names can rule
  // them out. If one got through, 12 would appear twice in the result.
  l.download("12a", manifest_json(12));
  l.download("-12", manifest_json(12));
  l.download("+", manifest_json(12));
  l.download("14", manifest_json(15));            // marker names another build
  l.download("16", manifest_json(16, 1, false));  // marker without archive
  l.download("17", manifest_json(17), "");        // entry file missing
  l.download("18", "{not json");
  l.download("99999999999999999999", manifest_json(1));  // overflows
  EXPECT_EQ(numbers(installed_web_builds(*l.ota)), (std::vector<std::uint64_t>{12, 13}));
}

// Two attempts are counted for build 0. The third start finds them used up, but a shipped build is
// not listed as failed for that, so it is chosen again and the count restarts at 1.
TEST(BootChoice, FreshShippedBuildCyclesAttemptsWithoutFailing) {
  Layout l;
  l.ship();
  for (std::uint32_t expected : {1u, 2u, 1u, 2u}) {
    auto c = choose_boot_build(*l.ota);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->build);
    EXPECT_EQ(c->build->version, "bundled");
    EXPECT_EQ(state_of(*l.ota).pendingBoot, (PendingBoot{0, expected}));
    EXPECT_TRUE(state_of(*l.ota).failedBuilds.empty());
  }
}

// Finding no build is a successful result with needsUpdate set, not an error, and the state file
// is created all the same.
TEST(BootChoice, NothingToStartStillWritesTheState) {
  Layout l;
  auto c = choose_boot_build(*l.ota);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->needsUpdate);
  EXPECT_FALSE(c->build);
  EXPECT_TRUE(std::filesystem::exists(l.ota->statePath));
}

TEST(BootChoice, PureDecisions) {
  const WebBuild shipped12{"s", "/s", "index.html", 12, 2, false};
  const WebBuild d11{"11", "/b/11", "index.html", 11, 1, true};
  const WebBuild d12{"12", "/b/12", "index.html", 12, 1, true};
  const WebBuild d15{"15", "/b/15", "index.html", 15, 1, true};
  const WebBuild d20_shell2{"20", "/b/20", "index.html", 20, 2, true};
  // Each state is written by position: minimum build, last good build, pending boot, failed
  // builds, last check time. In the first case build 12 has used both attempts, so it moves to the
  // failed list, and build 11 becomes pending with attempt 1.
  struct Case {
    const char *name;
    BootState state;
    std::optional<WebBuild> shipped;
    std::vector<WebBuild> downloaded;
    // Empty when no build may start; chosen_downloaded is then not compared. In the "minimum
    // unmet" case both 12 and 15 are below 20, so no start begins and the pending entry stays as
    // it was.
    std::optional<std::uint64_t> chosen;
    bool chosen_downloaded;
    std::optional<PendingBoot> pending;
    std::vector<std::uint64_t> failed;
  } cases[] = {
      {"silent twice joins failed",
       {0, 0, PendingBoot{12, 2}, {}, 0},
       std::nullopt,
       {d12, d11},
       11,
       true,
       PendingBoot{11, 1},
       {12}},
      {"second attempt",
       {0, 0, PendingBoot{12, 1}, {}, 0},
       std::nullopt,
       {d11, d12},
       12,
       true,
       PendingBoot{12, 2},
       {}},
      {"downloaded wins a tie with shipped",
       {},
       shipped12,
       {d12},
       12,
       true,
       PendingBoot{12, 1},
       {}},
      {"shipped is never filtered",
       {0, 0, std::nullopt, {12}, 0},
       shipped12,
       {d11},
       12,
       false,
       PendingBoot{12, 1},
       {12}},
      {"shell level filters downloaded only",
       {},
       std::nullopt,
       {d20_shell2, d15},
       15,
       true,
       PendingBoot{15, 1},
       {}},
      {"minimum unmet keeps pending",
       {20, 0, PendingBoot{15, 1}, {}, 0},
       std::nullopt,
       {d12, d15},
       std::nullopt,
       false,
       PendingBoot{15, 1},
       {}},
      // A downloaded copy of the shipped build's number that stayed silent twice is skipped from
      // then on; the shipped build of that number takes over.
      {"silent copy of shipped",
       {0, 0, PendingBoot{12, 2}, {}, 0},
       shipped12,
       {d12},
       12,
       false,
       PendingBoot{12, 1},
       {12}},
      // A silent shipped build alone is not listed as failed.
      {"silent shipped alone",
       {0, 0, PendingBoot{12, 2}, {}, 0},
       shipped12,
       {},
       12,
       false,
       PendingBoot{12, 1},
       {}},
  };
  for (const auto &c : cases) {
    auto d = decide_boot_build(c.state, c.shipped, c.downloaded);
    // Compared as optionals, so a case that expects no build is checked without dereferencing an
    // empty result.
    EXPECT_EQ(d.build ? std::optional(d.build->buildNumber) : std::nullopt, c.chosen) << c.name;
    if (d.build) {
      EXPECT_EQ(d.build->downloaded, c.chosen_downloaded) << c.name;
    }
    EXPECT_EQ(d.state.pendingBoot, c.pending) << c.name;
    EXPECT_EQ(d.state.failedBuilds, c.failed) << c.name;
  }
}

// Folders "007" and "7" both read as build 7, so equal numbers can really occur on disk. The one
// listed first wins.
TEST(BootChoice, EqualNumbersKeepListingOrder) {
  const WebBuild first{"a", "/b/007", "index.html", 7, 1, true};
  const WebBuild second{"b", "/b/7", "index.html", 7, 1, true};
  EXPECT_EQ(decide_boot_build({}, std::nullopt, {first, second}).build->dir, "/b/007");
  EXPECT_EQ(decide_boot_build({}, std::nullopt, {second, first}).build->dir, "/b/7");
}

TEST(BootChoice, FailedListKeepsTwentyHighestButSkipsAll) {
  BootState state;
  // Fills the list with 10, 20 up to 200, which is exactly its limit of twenty. The silent build
  // 300 then becomes the twenty-first entry, and the lowest, 10, is dropped.
  for (std::uint64_t n = 1; n <= 20; ++n) state.failedBuilds.push_back(n * 10);
  state.pendingBoot = PendingBoot{300, 2};
  const WebBuild d10{"10", "/b/10", "index.html", 10, 1, true};
  const WebBuild d5{"5", "/b/5", "index.html", 5, 1, true};
  auto d = decide_boot_build(state, std::nullopt, {d10, d5});
  ASSERT_EQ(d.state.failedBuilds.size(), 20u);
  EXPECT_EQ(d.state.failedBuilds.front(), 20u);
  EXPECT_EQ(d.state.failedBuilds.back(), 300u);
  ASSERT_TRUE(d.build);
  EXPECT_EQ(d.build->buildNumber, 5u);  // 10 is still skipped in this choice
  // The trimmed list now runs from 20 to 300 and no longer names build 10, so 10 beats the pending
  // build 5.
  auto next = decide_boot_build(d.state, std::nullopt, {d10, d5});
  EXPECT_EQ(next.build->buildNumber, 10u);  // ... and may be chosen by later ones
}

// The write error is not passed on to the caller: the choice succeeds with the shipped build
// although its attempt was not stored. Downloaded builds are treated more strictly, as the next
// test shows.
TEST(BootChoice, FailedWriteStillServesTheShippedBuild) {
  Layout l;
  l.ship();
  block_state_writes(*l.ota);
  auto c = choose_boot_build(*l.ota);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->build);
  EXPECT_EQ(c->build->version, "bundled");
  EXPECT_FALSE(std::filesystem::exists(l.ota->statePath));
}

TEST(BootChoice, DownloadedBuildWhoseStartCannotBeCountedIsNotServed) {
  // The file can be read but not replaced: each start of build 12 would go uncounted, and a
  // silent build 12 would be started again and again.
  struct Case {
    BootState state;
    bool shipped_served;
  } cases[] = {
      {BootState{}, true},
      // The data needs build 10 or newer: the shipped build (0) may not open it either.
      {BootState{10, 12, std::nullopt, {}, 0}, false},
  };
  // In both cases build 12 would be the normal choice, but its attempt cannot be stored. With
  // minimum 0 the shipped build 0 steps in; with minimum 10 it is too old as well, so nothing is
  // served and an update is requested.
  for (const auto &c : cases) {
    Layout l;
    l.ship();
    l.download(12);
    // Must come before block_state_writes, which would make this write fail too.
    ASSERT_TRUE(write_boot_state(l.ota->statePath, c.state).ok());
    block_state_writes(*l.ota);
    log::LogCapture capture;
    for (int start = 0; start < 3; ++start) {
      auto choice = choose_boot_build(*l.ota);
      ASSERT_TRUE(choice.ok());
      if (c.shipped_served) {
        ASSERT_TRUE(choice->build);
        EXPECT_EQ(choice->build->version, "bundled");
      } else {
        EXPECT_FALSE(choice->build);
        EXPECT_TRUE(choice->needsUpdate);
      }
    }
    EXPECT_NE(capture.text().find("the start of web build 12 cannot be counted"), std::string::npos)
        << capture.text();
    // The old file survives all three starts unchanged, which is why each start arrives at the
    // same answer.
    EXPECT_EQ(state_of(*l.ota), c.state);
  }
}

TEST(BootChoice, RejectedStateFileIsSetAsideAndStartsCountAgain) {
  // The first text contains a readable minimum of 40. If that value were kept from the rejected
  // file, builds 12 and 5 would both be refused below, so the expected choices also prove that
  // nothing is salvaged.
  const std::string rejected[] = {
      R"({"minWebBuild": 40, "failedBuilds": [3], "pendingBoot": {"buildNumber": 1}})",
      "{\"minWebBuild\": 4,",              // cut off
      "\xEF\xBB\xBF{\"minWebBuild\": 4}",  // a byte-order mark
      "[0, 0, null, [], 0, 1]",            // six elements
  };
  for (const auto &damaged : rejected) {
    Layout l;
    l.ship();
    l.download(12);
    l.download(5);
    write_text(l.ota->statePath, damaged);
    log::LogCapture capture;
    // Build 12 is tried twice, then given up (three restarts with a build that dies silently).
    std::vector<std::uint64_t> chosen;
    for (int i = 0; i < 3; ++i) {
      auto c = choose_boot_build(*l.ota);
      ASSERT_TRUE(c.ok());
      ASSERT_TRUE(c->build);
      chosen.push_back(c->build->buildNumber);
    }
    EXPECT_EQ(chosen, (std::vector<std::uint64_t>{12, 12, 5})) << damaged;
    // The copy still holds the original bytes after three choices, so later writes of the new
    // state do not touch it.
    EXPECT_EQ(read_text(rejected_state_path(*l.ota)), damaged);
    EXPECT_NE(capture.text().find("cannot be used"), std::string::npos) << capture.text();

    // The start of build 5 completes: the minimum persists and the failed build is removed.
    const auto listed = installed_web_builds(*l.ota);
    auto five = *std::find_if(listed.begin(), listed.end(),
                              [](const WebBuild &b) { return b.buildNumber == 5; });
    ASSERT_TRUE(record_boot_complete(*l.ota, five).ok());
    EXPECT_EQ(numbers(installed_web_builds(*l.ota)), (std::vector<std::uint64_t>{5}));
    // Build 12 stays on the failed list although its folder is gone, because it is above the new
    // minimum of 5. A new download of 12 would still be skipped.
    EXPECT_EQ(state_of(*l.ota), (BootState{5, 5, std::nullopt, {12}, 0}));
  }
}

TEST(BootChoice, OnlyTheLastRejectedStateFileIsKept) {
  Layout l;
  l.ship();
  write_text(l.ota->statePath, "first");
  ASSERT_TRUE(choose_boot_build(*l.ota).ok());
  write_text(l.ota->statePath, "second");
  ASSERT_TRUE(choose_boot_build(*l.ota).ok());
  EXPECT_EQ(read_text(rejected_state_path(*l.ota)), "second");
  // The attempt is 1 and not 2, because the second rejected file also discarded the count from the
  // first start.
  EXPECT_EQ(state_of(*l.ota).pendingBoot, (PendingBoot{0, 1}));
  std::size_t files = 0;
  for ([[maybe_unused]] auto &entry :
       std::filesystem::directory_iterator(l.ota->statePath.parent_path()))
    ++files;
  EXPECT_EQ(files, 2u);  // the state and one rejected copy
}

// Both entry points report the poisoned lock as an error result instead of going ahead, so the
// empty layout and the default WebBuild are enough here.
TEST(BootChoice, PoisonedLock) {
  Layout l;
  l.ota->lock.poison_for_test();
  EXPECT_EQ(choose_boot_build(*l.ota).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(record_boot_complete(*l.ota, WebBuild{}).error(),
            "poisoned lock: another task failed inside");
}

TEST(BootComplete, RemovesOlderAndFailedBuilds) {
  Layout l;
  for (std::uint64_t n : {5, 9, 12, 15}) l.download(n);
  l.download("junk", "{}");
  // The failed list names build 9 twice on purpose: completing 9 has to remove both entries, not
  // just the first.
  ASSERT_TRUE(
      write_boot_state(l.ota->statePath, BootState{3, 0, PendingBoot{9, 1}, {9, 12, 9}, 5}).ok());
  const auto listed = installed_web_builds(*l.ota);
  auto nine = *std::find_if(listed.begin(), listed.end(),
                            [](const WebBuild &b) { return b.buildNumber == 9; });
  ASSERT_TRUE(record_boot_complete(*l.ota, nine).ok());
  // Build 5 goes because it is older than 9, and 12 because it is listed as failed. Build 15 is
  // newer and not failed, so it stays.
  EXPECT_EQ(numbers(installed_web_builds(*l.ota)), (std::vector<std::uint64_t>{9, 15}));
  // The folder name is not a build number, so cleanup leaves it alone.
  EXPECT_TRUE(std::filesystem::exists(l.ota->webDir / "builds/junk"));
  EXPECT_EQ(state_of(*l.ota), (BootState{9, 9, std::nullopt, {12}, 5}));
}

TEST(BootComplete, ShippedBuildKeepsMinimumAndDropsItsFailedCopy) {
  Layout l;
  l.ship(manifest_json(12, 1, false));
  l.download(12);
  l.download(14);
  l.download(16);
  // The minimum of 20 is above every build here. Completing shipped build 12 must not lower it,
  // yet it still becomes the last good build.
  ASSERT_TRUE(write_boot_state(l.ota->statePath, BootState{20, 0, std::nullopt, {12, 14}, 0}).ok());
  ASSERT_TRUE(record_boot_complete(*l.ota, *bundled_web_build(*l.ota)).ok());
  // Folders 12 and 14 are removed as failed. Build 16 stays even though it is below the minimum.
  // On the failed list only the completed number 12 is cleared, while 14 remains.
  EXPECT_EQ(numbers(installed_web_builds(*l.ota)), (std::vector<std::uint64_t>{16}));
  EXPECT_EQ(state_of(*l.ota), (BootState{20, 12, std::nullopt, {14}, 0}));
}

// Build 5 is older than the completed build 9 and would normally be deleted. It survives because
// the state has to be stored before any folder is removed.
TEST(BootComplete, FailedWriteDeletesNothing) {
  Layout l;
  l.download(5);
  block_state_writes(*l.ota);
  EXPECT_FALSE(record_boot_complete(*l.ota, WebBuild{"9", "/x", "index.html", 9, 1, true}).ok());
  EXPECT_EQ(numbers(installed_web_builds(*l.ota)), (std::vector<std::uint64_t>{5}));
}

}  // namespace
}  // namespace quelt::web_bundle
