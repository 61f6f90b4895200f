#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace quelt {
namespace {

std::string text_of(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned mode_of(const std::filesystem::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(ReplaceFileSynced, ReplacesWholeWithTheModeAndLeavesNoTemporary) {
  testing_support::TempDir tmp("replace");
  const auto file = tmp / "state.json";
  ASSERT_TRUE(replace_file_synced(file, "first version, longer", 0600).ok());
  EXPECT_EQ(text_of(file), "first version, longer");
  EXPECT_EQ(mode_of(file), 0600u);
  // A temporary left by a killed writer, with another mode, is taken over.
  { std::ofstream(tmp / "state.json.tmp") << "torn"; }
  ::chmod((tmp / "state.json.tmp").c_str(), 0666);
  ASSERT_TRUE(replace_file_synced(file, "second", 0600).ok());
  EXPECT_EQ(text_of(file), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "state.json.tmp"));

  // The folder must exist; the error is the system's text.
  auto missing = replace_file_synced(tmp / "no-folder" / "x", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  // A link in the temporary's place is not written through.
  std::filesystem::create_symlink(tmp / "target", tmp / "linked.tmp");
  EXPECT_FALSE(replace_file_synced(tmp / "linked", "x").ok());
  EXPECT_FALSE(std::filesystem::exists(tmp / "target"));
}

}  // namespace
}  // namespace quelt
