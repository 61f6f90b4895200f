/*
 * Checks where the log file goes and what happens when it is opened. The folder is chosen from
 * environment variables, passed in as a map. Opening works on real files in a temporary folder: it
 * creates missing folders, moves an oversized log aside and returns a descriptor that the test
 * must close. A folder that can't be created shows as an empty optional.
 */
#include "base/log_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tests/support/fake_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::log {
namespace {

namespace fs = std::filesystem;
using testing_support::env_of;
using testing_support::TempDir;

// A variable set to the empty string counts as unset, so the third row falls through to `/x`. Only
// HOME gets `.local/share` added.
TEST(LogFolder, FollowsLocalAppDataThenXdgDataHomeThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       fs::path("/l/com.wextaldb.quelt.desktop/logs")},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/x/com.wextaldb.quelt.desktop/logs")},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}},
       fs::path("/x/com.wextaldb.quelt.desktop/logs")},
      {{{"HOME", "/h"}}, fs::path("/h/.local/share/com.wextaldb.quelt.desktop/logs")},
      {{}, std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(log_folder(env_of(c.env)), c.expected);
}

void write_file(const fs::path &path, size_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogFile, RotatesOnlyAboveFiveMillionBytes) {
  struct Case {
    size_t size;
    bool rotated;
  };
  for (const Case c : {Case{5'000'000, false}, Case{5'000'001, true}}) {
    TempDir dir;
    fs::path logs = dir.path() / "a" / "logs";
    fs::create_directories(logs);
    write_file(logs / "quelt-desktop.log", c.size, 'n');
    // An older backup is in place beforehand, so the rotated case also shows that it is replaced.
    write_file(logs / "quelt-desktop.old.log", 10, 'o');

    // The size counts at opening, before the new line is written: 5,000,000 bytes stay and grow to
    // 5,000,005, while 5,000,001 are moved to the old log.
    auto fd = open_log_file(logs);
    ASSERT_TRUE(fd.has_value());
    ASSERT_EQ(::write(*fd, "line\n", 5), 5);
    ::close(*fd);

    if (c.rotated) {
      EXPECT_EQ(fs::file_size(logs / "quelt-desktop.old.log"), c.size);
      EXPECT_EQ(read_file(logs / "quelt-desktop.log"), "line\n");
    } else {
      EXPECT_EQ(fs::file_size(logs / "quelt-desktop.log"), c.size + 5);
      EXPECT_EQ(read_file(logs / "quelt-desktop.old.log"), std::string(10, 'o'));
    }
  }
}

TEST(LogFile, CreatesMissingFoldersAndFile) {
  TempDir dir;
  auto fd = open_log_file(dir.path() / "x" / "y" / "logs");
  ASSERT_TRUE(fd.has_value());
  ::close(*fd);
  EXPECT_TRUE(fs::exists(dir.path() / "x" / "y" / "logs" / "quelt-desktop.log"));
}

TEST(LogFile, FolderThatCannotBeMadeGivesNoFile) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, which blocks creation even for a user who
  // bypasses permissions.
  write_file(dir.path() / "plain", 1, 'p');
  EXPECT_FALSE(open_log_file(dir.path() / "plain" / "logs").has_value());
}

}  // namespace
}  // namespace quelt::log
