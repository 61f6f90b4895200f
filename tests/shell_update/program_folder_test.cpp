// Unpacking release archives and replacing a program folder: the new content takes the old
// one's place completely, and a failure on the way leaves the old one as it was.
#include "shell_update/program_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell_update/program_archive.hpp"
#include "tests/shell_update/archive_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::shell_update {
namespace {

using testing::ArchiveEntry;
using testing::folder_listing;
using testing::make_tar_gz;
using testing::program_entries;
using testing_support::TempDir;

// A program folder "Quelt" holding version A's content, inside a scratch folder.
struct ScratchInstall {
  TempDir dir{"install"};
  std::filesystem::path folder = dir / "Quelt";
  std::string listing_a;

  ScratchInstall() {
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(unpack_program_archive(make_tar_gz(program_entries("0.1.29")), folder).ok());
    std::ofstream(folder / "only-in-a.txt") << "A";
    listing_a = folder_listing(folder);
  }
  // Nothing but the program folder is left in the scratch folder.
  std::size_t entries_beside() const {
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) n += e.path() != folder;
    return n;
  }
};

TEST(ProgramFolder, ReplacedCompletelyByTheNewContent) {
  ScratchInstall install;
  TempDir expected_dir("expected");
  ASSERT_TRUE(
      unpack_program_archive(make_tar_gz(program_entries("0.2.0")), expected_dir.path()).ok());

  ASSERT_TRUE(replace_program_folder(install.folder, make_tar_gz(program_entries("0.2.0"))).ok());
  EXPECT_EQ(folder_listing(install.folder), folder_listing(expected_dir.path()));
  EXPECT_FALSE(std::filesystem::exists(install.folder / "only-in-a.txt"));
  EXPECT_EQ(install.entries_beside(), 0u) << "the old content and the staging folder are gone";
  struct stat st;
  ASSERT_EQ(::stat((install.folder / "quelt-desktop").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(ProgramFolder, AFailureOnTheWayLeavesTheOldContent) {
  auto good = make_tar_gz(program_entries("0.2.0"));
  auto without_relay = program_entries("0.2.0");
  std::erase_if(without_relay, [](const ArchiveEntry &e) { return e.name == "./quelt-mcp"; });
  auto not_executable = program_entries("0.2.0");
  not_executable[1].mode = 0644;
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
  auto linked = program_entries("0.2.0");
  linked.push_back({"./quelt/escape", "/etc", ArchiveEntry::Symlink});

  struct Case {
    const char *name;
    Bytes archive;
    const char *error_start;
  } cases[] = {
      {"truncated half-way", truncated, "the update archive is damaged: "},
      {"no relay program", make_tar_gz(without_relay), "the update holds no program quelt-mcp"},
      {"shell not executable", make_tar_gz(not_executable),
       "the update holds no program quelt-desktop"},
      {"a link inside", make_tar_gz(linked), "the update archive is refused: links"},
      {"not an archive", Bytes{'n', 'o'}, "the update archive is "},
  };
  for (const auto &c : cases) {
    ScratchInstall install;
    Status replaced = replace_program_folder(install.folder, c.archive);
    ASSERT_FALSE(replaced.ok()) << c.name;
    EXPECT_TRUE(replaced.error().starts_with(c.error_start)) << c.name << ": " << replaced.error();
    EXPECT_EQ(folder_listing(install.folder), install.listing_a) << c.name;
    EXPECT_EQ(install.entries_beside(), 0u) << c.name << ": the unpacked part is removed";
  }
}

TEST(ProgramArchive, NamesMustStayInside) {
  struct Case {
    ArchiveEntry entry;
    const char *error;
  } cases[] = {
      {{"../outside", "x"}, "the update archive is refused: name leaves the folder: ../outside"},
      {{"./a/../../outside", "x"},
       "the update archive is refused: name leaves the folder: a/../../outside"},
      {{"/etc/passwd", "x"}, "the update archive is refused: absolute name /etc/passwd"},
      {{"./quelt/x", "quelt-desktop", ArchiveEntry::Hardlink},
       "the update archive is refused: links are not allowed: ./quelt/x"},
      {{"./quelt-desktop", "again"}, "the update archive is refused: a name is given twice: "},
  };
  for (const auto &c : cases) {
    TempDir outer("names");
    std::filesystem::create_directory(outer / "target");
    auto entries = program_entries("0.2.0");
    entries.push_back(c.entry);
    Status unpacked = unpack_program_archive(make_tar_gz(entries), outer / "target");
    ASSERT_FALSE(unpacked.ok()) << c.entry.name;
    EXPECT_TRUE(unpacked.error().starts_with(c.error)) << unpacked.error();
    EXPECT_FALSE(std::filesystem::exists(outer / "outside"));
  }
  TempDir plain("plain");
  EXPECT_EQ(unpack_program_archive(make_tar_gz(program_entries("0.2.0")), plain.path(),
                                   ArchiveLimits{.total_bytes = 64})
                .error(),
            "the update archive is refused: larger than allowed");
}

TEST(ProgramFolder, AFolderTheUserCannotChangeIsNotReplaceable) {
  ScratchInstall install;
  EXPECT_TRUE(program_folder_replaceable(install.folder));
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  std::filesystem::permissions(install.dir.path(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_FALSE(program_folder_replaceable(install.folder));
  EXPECT_FALSE(replace_program_folder(install.folder, make_tar_gz(program_entries("0.2.0"))).ok());
  EXPECT_EQ(folder_listing(install.folder), install.listing_a);
}

}  // namespace
}  // namespace quelt::shell_update
