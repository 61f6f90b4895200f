// Unpacking release archives and replacing a program folder: the new content takes the old
// one's place completely, a failure on the way leaves the old one as it was, and a folder that
// holds anything but the program's own entries is never replaced.
#include "shell_update/program_folder.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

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
  // Must stay declared before `folder`, whose initializer uses it: members are initialised in the
  // order of their declaration.
  TempDir dir{"install"};
  std::filesystem::path folder = dir / "Quelt";
  std::string listing_a;

  // Uses EXPECT because gtest's fatal assertions cannot be used in a constructor; a failed
  // unpacking is reported, but the test goes on with whatever is in the folder.
  ScratchInstall() {
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(unpack_program_archive(make_tar_gz(program_entries("0.1.29")), folder).ok());
    // A file the new version does not have, so that a replacement which merely copied over the old
    // content would be noticed. It lies inside `quelt`, where the folder still passes
    // is_program_folder(). The listing is taken after it is written and therefore includes it.
    std::ofstream(folder / "quelt" / "only-in-a.txt") << "A";
    listing_a = folder_listing(folder);
  }
  // Nothing but the program folder is left in the scratch folder.
  std::size_t entries_beside() const {
    // Each comparison adds 0 or 1. With `Quelt` and one leftover folder in the scratch folder the
    // result is 1; with `Quelt` alone it is 0.
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) n += e.path() != folder;
    return n;
  }
};

TEST(ProgramFolder, ReplacedCompletelyByTheNewContent) {
  ScratchInstall install;
  TempDir expected_dir("expected");
  // The reference is the same archive unpacked into an empty folder, so the comparison below shows
  // both missing new files and surviving old ones.
  ASSERT_TRUE(
      unpack_program_archive(make_tar_gz(program_entries("0.2.0")), expected_dir.path()).ok());

  // The last two arguments are the announced version and the running one. The archive has to carry
  // exactly the first, and that has to be newer than the second.
  ASSERT_TRUE(replace_program_folder(install.folder, make_tar_gz(program_entries("0.2.0")), "0.2.0",
                                     "0.1.29")
                  .ok());
  EXPECT_EQ(folder_listing(install.folder), folder_listing(expected_dir.path()));
  EXPECT_FALSE(std::filesystem::exists(install.folder / "quelt" / "only-in-a.txt"));
  EXPECT_EQ(install.entries_beside(), 0u) << "the old content and the staging folder are gone";
  struct stat st;
  // The mode is checked on its own: a program with the right bytes but no execute bit for its
  // owner could not be started.
  ASSERT_EQ(::stat((install.folder / "quelt-desktop").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(ProgramFolder, AFailureOnTheWayLeavesTheOldContent) {
  auto good = make_tar_gz(program_entries("0.2.0"));
  // Each broken archive starts from its own copy of a good one and differs in one respect, so the
  // expected error can come only from that change.
  auto without_relay = program_entries("0.2.0");
  std::erase_if(without_relay, [](const ArchiveEntry &e) { return e.name == "./quelt-mcp"; });
  auto not_executable = program_entries("0.2.0");
  // Index 1 has to be `quelt-desktop`, the program named in the error expected for this case; a
  // new order in program_entries() would need a new index here.
  not_executable[1].mode = 0644;
  // Keeps the first two thirds, so the start of the archive is intact and reading fails only
  // later. The product is formed before the division: 100 bytes give 200 / 3 = 66.
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
  auto linked = program_entries("0.2.0");
  linked.push_back({"./quelt/escape", "/etc", ArchiveEntry::Symlink});
  // Takes the list by value, so the caller's entries are untouched. The named entry is removed
  // first, which avoids a duplicate name, and is put back only when there is content for it; empty
  // content thus means that the entry is absent.
  auto with_entries = [](std::vector<ArchiveEntry> entries, const char *name,
                         const std::string &content) {
    std::erase_if(entries, [&](const ArchiveEntry &e) { return e.name == name; });
    if (!content.empty()) entries.push_back({name, content});
    return make_tar_gz(entries);
  };
  auto unlisted = program_entries("0.2.0");
  unlisted.push_back({"./extra", "x"});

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
      {"an older release announced as 0.2.0", make_tar_gz(program_entries("0.1.0")),
       "the update archive holds version 0.1.0, not the announced 0.2.0"},
      {"no version", with_entries(program_entries("0.2.0"), "./.quelt-version", ""),
       "the update archive carries no version"},
      {"a version that is not one",
       with_entries(program_entries("0.2.0"), "./.quelt-version", "new"),
       "the update archive carries no version"},
      {"no list of entries", with_entries(program_entries("0.2.0"), "./.quelt-program", ""),
       "the update archive is refused: its list of entries is missing or wrong"},
      {"an entry not listed", make_tar_gz(unlisted),
       "the update archive is refused: its list of entries is missing or wrong"},
  };
  for (const auto &c : cases) {
    // A new install for each case, so that nothing an earlier failure left behind can affect the
    // next one.
    ScratchInstall install;
    Status replaced = replace_program_folder(install.folder, c.archive, "0.2.0", "0.1.29");
    ASSERT_FALSE(replaced.ok()) << c.name;
    // Only the start is compared, because some of the messages go on with a detail after the
    // prefix in the table.
    EXPECT_TRUE(replaced.error().starts_with(c.error_start)) << c.name << ": " << replaced.error();
    EXPECT_EQ(folder_listing(install.folder), install.listing_a) << c.name;
    EXPECT_EQ(install.entries_beside(), 0u) << c.name << ": the unpacked part is removed";
  }
}

TEST(ProgramFolder, TheArchivesVersionMustBeTheAnnouncedOneAndNewer) {
  struct Case {
    const char *found, *announced, *running, *error;
  } cases[] = {
      {"0.2.0", "0.2.0", "0.1.29", nullptr},
      {"0.2.0-beta.2", "0.2.0-beta.2", "0.2.0-beta.1", nullptr},
      {"0.1.0", "0.2.0", "0.1.29",
       "the update archive holds version 0.1.0, not the announced 0.2.0"},
      {"0.1.29", "0.1.29", "0.1.29",
       "the update archive's version 0.1.29 is not newer than this shell's 0.1.29"},
      {"0.1.28", "0.1.28", "0.1.29",
       "the update archive's version 0.1.28 is not newer than this shell's 0.1.29"},
  };
  for (const auto &c : cases) {
    Status fits = check_archive_version(c.found, c.announced, c.running);
    if (!c.error)
      EXPECT_TRUE(fits.ok()) << c.found << ": " << fits.error();
    else
      EXPECT_EQ(fits.ok() ? std::string("accepted") : fits.error(), c.error) << c.found;
  }
  // The version is read from the archive's bytes alone, with no folder to unpack into, and keeps
  // its pre-release suffix.
  auto carried = read_archive_version(make_tar_gz(program_entries("1.2.3-rc.1")));
  ASSERT_TRUE(carried.ok()) << carried.error();
  EXPECT_EQ(*carried, "1.2.3-rc.1");
}

// A program unpacked among the user's files, or a folder whose list is missing or not a list, is
// never replaced: replacing it would remove what the user keeps there.
TEST(ProgramFolder, AFolderHoldingAnythingButTheProgramIsNotReplaced) {
  struct Case {
    const char *name;
    std::function<void(const std::filesystem::path &)> change;
  } cases[] = {
      {"a user's file", [](const auto &f) { std::ofstream(f / "thesis.odt") << "chapter 1"; }},
      {"a user's folder",
       [](const auto &f) {
         std::filesystem::create_directory(f / "photos");
         std::ofstream(f / "photos" / "a.jpg") << "jpeg";
       }},
      {"no list", [](const auto &f) { std::filesystem::remove(f / ".quelt-program"); }},
      {"a list that names a path",
       [](const auto &f) { std::ofstream(f / ".quelt-program") << "quelt-desktop\n../photos\n"; }},
      {"a FIFO for a list",
       [](const auto &f) {
         // The name must be free, as mkfifo() fails on an existing one. Opening a FIFO for reading
         // normally waits for a writer, and there is none here, so a check that simply opened the
         // list would hang the test.
         std::filesystem::remove(f / ".quelt-program");
         ASSERT_EQ(::mkfifo((f / ".quelt-program").c_str(), 0644), 0);
       }},
      {"a link for a list",
       [](const auto &f) {
         // The link's target lies beside the program folder, not in it. That is why this test
         // compares the folder's listing and does not use entries_beside(), which would count the
         // target.
         std::ofstream(f.parent_path() / "list") << "quelt-desktop\n";
         std::filesystem::remove(f / ".quelt-program");
         std::filesystem::create_symlink(f.parent_path() / "list", f / ".quelt-program");
       }},
  };
  for (const auto &c : cases) {
    ScratchInstall install;
    // Shows that the folder was acceptable before the change, so the refusals below are due to the
    // change alone.
    ASSERT_TRUE(is_program_folder(install.folder)) << c.name;
    c.change(install.folder);
    // Taken after the change, so that the comparison at the end also covers the user's files and
    // not just the program's.
    const std::string before = folder_listing(install.folder);
    EXPECT_FALSE(is_program_folder(install.folder)) << c.name;
    EXPECT_FALSE(program_folder_replaceable(install.folder)) << c.name;
    Status replaced = replace_program_folder(install.folder, make_tar_gz(program_entries("0.2.0")),
                                             "0.2.0", "0.1.29");
    ASSERT_FALSE(replaced.ok()) << c.name;
    EXPECT_EQ(replaced.error(),
              "the program folder " + install.folder.string() +
                  " cannot be replaced: it holds other files or cannot be changed")
        << c.name;
    EXPECT_EQ(folder_listing(install.folder), before) << c.name << ": everything is kept";
  }
  // The list's text by itself: an empty line or the list's own name makes the whole text invalid,
  // while a missing line break at the end is accepted, so "a\nb" gives the two names a and b.
  EXPECT_FALSE(read_marker_text("quelt-desktop\n\nquelt\n").ok()) << "an empty line";
  EXPECT_FALSE(read_marker_text(".quelt-program\n").ok()) << "the list itself";
  auto listed = read_marker_text("a\nb");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{"a", "b"}));
}

// The script that packs releases makes an archive that carries its version and list, and that
// replaces a program folder; files of the build beside the programs stay out of it.
TEST(ReleaseArchive, TheScriptPacksAnArchiveThatReplacesAProgramFolder) {
  TempDir build("build");
  std::ofstream(build / "quelt-desktop") << "#!/bin/sh\nexit 0\n";
  std::ofstream(build / "quelt-mcp") << "#!/bin/sh\nexit 0\n";
  // Files made by std::ofstream get no execute bit, and an archive whose shell is not executable
  // is refused on replacement.
  for (const char *program : {"quelt-desktop", "quelt-mcp"})
    std::filesystem::permissions(build / program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  std::filesystem::create_directory(build / "quelt");
  std::ofstream(build / "quelt" / "index.html") << "<p>0.2.0</p>";
  std::ofstream(build / "CMakeCache.txt") << "not shipped";
  const auto out = build / "quelt-0.2.0.tar.gz";
  // The single quotes keep a path with spaces together as one argument of the shell command.
  const std::string command = std::string("bash '") + QUELT_RELEASE_ARCHIVE_SCRIPT + "' '" +
                              build.path().string() + "' 0.2.0 '" + out.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as the declaration
  // of a function.
  const Bytes archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto carried = read_archive_version(archive);
  ASSERT_TRUE(carried.ok()) << carried.error();
  EXPECT_EQ(*carried, "0.2.0");

  ScratchInstall install;
  Status replaced = replace_program_folder(install.folder, archive, "0.2.0", "0.1.29");
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  // Holds only if the list packed by the script matches the entries that were unpacked.
  EXPECT_TRUE(is_program_folder(install.folder));
  EXPECT_TRUE(std::filesystem::exists(install.folder / "quelt" / "index.html"));
  EXPECT_FALSE(std::filesystem::exists(install.folder / "CMakeCache.txt"));
  const std::string bad_version = std::string("bash '") + QUELT_RELEASE_ARCHIVE_SCRIPT + "' '" +
                                  build.path().string() + "' 1.0 '" + out.string() +
                                  "' 2>/dev/null";
  EXPECT_NE(std::system(bad_version.c_str()), 0) << "1.0 is not a semantic version";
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
    // The target is one level down, so "../outside" would land in `outer`, where the check below
    // looks for it and where the scratch folder still contains it.
    std::filesystem::create_directory(outer / "target");
    auto entries = program_entries("0.2.0");
    // Added after the complete program, so "./quelt-desktop" becomes the second entry of that name
    // and is refused as a duplicate.
    entries.push_back(c.entry);
    Status unpacked = unpack_program_archive(make_tar_gz(entries), outer / "target");
    ASSERT_FALSE(unpacked.ok()) << c.entry.name;
    EXPECT_TRUE(unpacked.error().starts_with(c.error)) << unpacked.error();
    EXPECT_FALSE(std::filesystem::exists(outer / "outside"));
  }
  TempDir plain("plain");
  // Only the total size is limited to 64 bytes; the other limits keep their defaults. The same
  // entries unpack without error under the default limits in the tests above.
  EXPECT_EQ(unpack_program_archive(make_tar_gz(program_entries("0.2.0")), plain.path(),
                                   ArchiveLimits{.total_bytes = 64})
                .error(),
            "the update archive is refused: larger than allowed");
}

// Runs `body` on a thread of its own in a private mount namespace in which `folder` is mounted
// read-only onto itself, so that even root cannot change it. Returns the reason when the
// machine does not allow it.
std::optional<std::string> with_read_only_folder(const std::filesystem::path &folder,
                                                 const std::function<void()> &body) {
  // Written by the thread and read only after join(), so it needs no lock.
  std::optional<std::string> skip;
  std::thread t([&] {
    // unshare() of the mount namespace moves only this thread (it takes the file-system
    // attributes with it); the other threads keep seeing the writable folder.
    if (::unshare(CLONE_NEWNS) != 0) {
      skip = std::string("cannot create a mount namespace: ") + std::strerror(errno);
      return;
    }
    // The order matters. Making every mount private first keeps the next two from spreading to the
    // namespace the thread came from. The bind mount then makes the folder a mount point of its
    // own, and only a remount can make it read-only, since Linux ignores that flag on the first
    // bind.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      skip = std::string("cannot mount the folder read-only: ") + std::strerror(errno);
      return;
    }
    // Runs only when all mounts succeeded. The namespace ends with this thread, its only member,
    // and the mounts vanish with it, so nothing has to be unmounted.
    body();
  });
  t.join();
  return skip;
}

TEST(ProgramFolder, AFolderTheUserCannotChangeIsNotReplaceable) {
  ScratchInstall install;
  EXPECT_TRUE(program_folder_replaceable(install.folder));
  // Shared by both branches below, which differ only in how they take away the right to write.
  auto check = [&] {
    EXPECT_FALSE(program_folder_replaceable(install.folder));
    Status replaced = replace_program_folder(install.folder, make_tar_gz(program_entries("0.2.0")),
                                             "0.2.0", "0.1.29");
    EXPECT_FALSE(replaced.ok());
    EXPECT_EQ(folder_listing(install.folder), install.listing_a);
  };
  if (::geteuid() == 0) {
    // Root may write anywhere the permissions forbid, but not on a read-only mount.
    auto skip = with_read_only_folder(install.dir.path(), check);
    if (skip) GTEST_SKIP() << *skip;
  } else {
    // Only the scratch folder loses the permission; the program folder inside stays writable.
    // Renaming or creating an entry needs write permission on the folder that contains it, so this
    // alone must make the program folder irreplaceable.
    std::filesystem::permissions(install.dir.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    check();
    // Has to be undone before the last check, which expects the folder to be replaceable again.
    std::filesystem::permissions(install.dir.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  EXPECT_TRUE(program_folder_replaceable(install.folder)) << "writable again outside";
}

}  // namespace
}  // namespace quelt::shell_update
