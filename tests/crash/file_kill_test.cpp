// The small files that the shell rewrites survive a kill at any moment: after each SIGKILL of a
// process that rewrites one of them in a loop, the file holds the last version reported written
// or the one after it, complete; never a part of one, never nothing.
#include <gtest/gtest.h>

#include <string>

#include "crash_versions.hpp"
#include "kill_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::crash_testing {
namespace {

class FileKill : public ::testing::TestWithParam<const char *> {};

TEST_P(FileKill, FileIsOldOrNewAfterKills) {
  const std::string kind = GetParam();
  testing_support::TempDir tmp("file-kill");
  auto random = seeded_random();
  std::optional<std::uint64_t> known;  // the version the file held after the last kill
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    const std::uint64_t first = known ? *known + 1 : 8;
    // The first run waits for one version, so that there is a file to keep.
    const KillRun killed = kill_at_random(random, kind, tmp.path(), first, known ? 0 : 1);
    auto version = file_version(kind, tmp.path());
    ASSERT_TRUE(version.ok()) << version.error() << " after run " << run;
    // The file holds the last version reported (or the one before the run, when none was),
    // or the next one, written but not reported before the kill.
    const std::uint64_t old_version = killed.last_done ? *killed.last_done : first - 1;
    std::uint64_t found = *version;
    if (kind == "ui-language") {
      // Only the language can be told: the version modulo 8.
      ASSERT_TRUE(found == old_version % 8 || found == (old_version + 1) % 8)
          << "language " << found << " after versions up to " << old_version;
      found = found == old_version % 8 ? old_version : old_version + 1;
    } else {
      ASSERT_TRUE(found == old_version || found == old_version + 1)
          << "version " << found << " after versions up to " << old_version;
    }
    known = found;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileKill,
                         ::testing::Values("boot-state", "ui-language", "agent-settings",
                                           "exchange-registry"),
                         [](const auto &info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace quelt::crash_testing
