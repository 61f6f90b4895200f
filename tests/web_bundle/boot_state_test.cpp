/*
 * Tests the JSON form of the boot state in three steps: parsing text, printing it, and reading or
 * replacing the file. Parsing forgives absent fields and unknown keys, but a single bad value
 * rejects the whole text. The file tests add the link between the two: a state that was read is
 * written back in the exact printed form, through a temporary file that is renamed into place.
 */
#include "web_bundle/boot_state.hpp"

#include <gtest/gtest.h>

#include "tests/web_bundle/temp_dir.hpp"

namespace quelt::web_bundle {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

Result<BootState> parse_text(std::string_view text) {
  return parse_boot_state({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
}

TEST(BootStateRead, RejectsWholeFileOnAnyFault) {
  // Integer fields accept plain whole numbers only, so 3e0 is refused although it equals 3. The
  // large values are each one past their limit: 18446744073709551616 is 2^64 for a build number
  // and 4294967296 is 2^32 for the attempts. A repeated key is an error too, rather than the last
  // value winning.
  const char *cases[] = {
      "",
      "  \n\t ",
      "[0,0,null,[],0,1]",
      R"({"minWebBuild": 7, "pendingBoot": {"buildNumber": 3}})",
      R"({"minWebBuild": -1})",
      R"({"lastGoodBuild": 3.5})",
      R"({"lastGoodBuild": 3e0})",
      R"({"failedBuilds": null})",
      R"({"lastCheckAt": null})",
      R"({"minWebBuild": "7"})",
      R"({"minWebBuild": 18446744073709551616})",
      R"({"minWebBuild": 1, "minWebBuild": 2})",
      R"({"pendingBoot": {"buildNumber": 1, "attempts": 1, "attempts": 1}})",
      R"({"pendingBoot": {"buildNumber": 1, "attempts": 4294967296}})",
      R"({"minWebBuild": 7} x)",
      "\xEF\xBB\xBF{\"minWebBuild\": 7}",
  };
  for (const char *text : cases) EXPECT_FALSE(parse_text(text).ok()) << text;
}

TEST(BootStateRead, AcceptsPartialObjectsArraysAndUnknownKeys) {
  auto only_min = parse_text(R"({"minWebBuild": 7})");
  ASSERT_TRUE(only_min.ok());
  EXPECT_EQ(*only_min, (BootState{7, 0, std::nullopt, {}, 0}));

  auto full =
      parse_text(R"( {"failedBuilds": [5, 3, 5], "other": {"x": [1]}, "lastCheckAt": 1700000000000,
      "pendingBoot": {"attempts": 2, "buildNumber": 9, "extra": true}, "lastGoodBuild": 4,
      "minWebBuild": 18446744073709551615} )");
  ASSERT_TRUE(full.ok()) << full.error();
  // The largest 64-bit value is accepted, and the failed builds keep their order and their
  // duplicates; parsing does not tidy them.
  EXPECT_EQ(*full,
            (BootState{18446744073709551615ull, 4, PendingBoot{9, 2}, {5, 3, 5}, 1700000000000.0}));

  // The array form is read by position in field order, with the pending boot as build number then
  // attempts. Fields left off the end get their defaults.
  auto array = parse_text(R"([3, 2, [12, 1]])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(*array, (BootState{3, 2, PendingBoot{12, 1}, {}, 0}));
}

// Pins key order, two-space indentation and the missing final newline. Empty lists stay on one
// line, while filled ones take a line per element.
TEST(BootStateWrite, ExactPrettyText) {
  EXPECT_EQ(serialize_boot_state(BootState{}),
            "{\n  \"minWebBuild\": 0,\n  \"lastGoodBuild\": 0,\n  \"pendingBoot\": null,\n"
            "  \"failedBuilds\": [],\n  \"lastCheckAt\": 0.0\n}");
  EXPECT_EQ(serialize_boot_state(BootState{12, 11, PendingBoot{12, 2}, {3, 9}, 1700000000123.5}),
            "{\n  \"minWebBuild\": 12,\n  \"lastGoodBuild\": 11,\n  \"pendingBoot\": {\n"
            "    \"buildNumber\": 12,\n    \"attempts\": 2\n  },\n  \"failedBuilds\": [\n    3,\n  "
            "  9\n  ],\n"
            "  \"lastCheckAt\": 1700000000123.5\n}");
}

TEST(BootStateWrite, LastCheckAtNumberForms) {
  struct Case {
    double value;
    const char *text;
  } cases[] = {{1700000000000.0, "1700000000000.0"},
               {0.1, "0.1"},
               {1.0 / 3, "0.3333333333333333"},
               {-5, "-5.0"},
               {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto &c : cases) {
    std::string out;
    // The function appends its own leading comma and line break, so it can only follow another
    // key. Whole values keep ".0", fractions use the shortest digits that read back as the same
    // double, and infinity becomes null because JSON has no number for it.
    write_last_check_at(out, c.value);
    EXPECT_EQ(out, std::string(",\n  \"lastCheckAt\": ") + c.text);
  }
}

TEST(BootStateFile, RoundTripDropsUnknownKeysAndLeavesNoTemporary) {
  TempDir dir;
  auto path = dir / "sub/quelt-state.json";
  write_text(path, R"({"lastCheckAt": 1700000000000, "mystery": 1})");
  auto read = read_boot_state(path);
  ASSERT_FALSE(read.unusable);
  EXPECT_EQ(read.state.lastCheckAt, 1700000000000.0);
  ASSERT_TRUE(write_boot_state(path, read.state).ok());
  // Comparing with the serialized state shows that the file is rewritten completely and not
  // patched, which is how the unknown key disappears.
  EXPECT_EQ(read_text(path), serialize_boot_state(read.state));
  EXPECT_EQ(read_text(path).find("mystery"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub/quelt-state.json.tmp"));
}

// Both cases return an empty state, so only the unusable field tells a first start from a damaged
// file. The readable minimum of 9 is not handed out either.
TEST(BootStateFile, MissingIsEmptyButUnusableIsReported) {
  TempDir dir;
  auto missing = read_boot_state(dir / "quelt-state.json");
  EXPECT_FALSE(missing.unusable);
  EXPECT_EQ(missing.state, BootState{});

  write_text(dir / "quelt-state.json", R"({"minWebBuild": 9, "pendingBoot": {"buildNumber": 1}})");
  auto broken = read_boot_state(dir / "quelt-state.json");
  ASSERT_TRUE(broken.unusable);
  EXPECT_NE(broken.unusable->find("missing field `attempts`"), std::string::npos)
      << *broken.unusable;
  EXPECT_EQ(broken.state, BootState{});
}

TEST(BootStateFile, FailedRenameKeepsOldFileAndReportsTheError) {
  TempDir dir;
  auto path = dir / "quelt-state.json";
  // A folder in place of the file makes the rename fail.
  std::filesystem::create_directories(path / "inner");
  auto s = write_boot_state(path, BootState{5});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("os error"), std::string::npos) << s.error();
  // The folder and its content are still there, so a failed write leaves whatever was at the
  // target path untouched.
  EXPECT_TRUE(std::filesystem::is_directory(path / "inner"));
}

}  // namespace
}  // namespace quelt::web_bundle
