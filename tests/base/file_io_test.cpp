/*
 * Checks how files are replaced, newly created, read up to a limit and opened when something
 * unexpected already has the name: a link, a FIFO, a socket, a folder or a device. Each test works
 * in its own TempDir, plants the obstacle first, makes the call and then inspects both the result
 * and what is left on disk. Calls that could block on a FIFO go through expect_no_wait, which
 * fills a result declared outside it. Errors are compared as exact text, so rewording a message
 * means changing the tables here.
 */
#include "base/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
std::string text_of(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows links, so for a link this is the mode of its target. The mask drops the file type
// bits, and a failed stat is reported and yields 0.
unsigned mode_of(const std::filesystem::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(ReplaceFileSynced, ReplacesWholeWithTheModeAndLeavesNoTemporary) {
  testing_support::TempDir tmp("replace");
  const auto file = tmp / "state.json";
  // Longer than the later "second", so writing over the old text without truncating would leave a
  // visible tail.
  ASSERT_TRUE(replace_file_synced(file, "first version, longer", 0600).ok());
  EXPECT_EQ(text_of(file), "first version, longer");
  EXPECT_EQ(mode_of(file), 0600u);
  // A temporary left by a killed writer, with another mode, is taken over.
  { std::ofstream(tmp / "state.json.tmp") << "torn"; }
  ::chmod((tmp / "state.json.tmp").c_str(), 0666);
  // The leftover temporary has mode 0666 and the text "torn". Neither may show in the file, which
  // must come out as 0600 with the new text.
  ASSERT_TRUE(replace_file_synced(file, "second", 0600).ok());
  EXPECT_EQ(text_of(file), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "state.json.tmp"));

  // The folder must exist; the error is the system's text.
  auto missing = replace_file_synced(tmp / "no-folder" / "x", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

// What may stand at the temporary's name: a killed writer's file, a planted link (to a file or
// to nothing yet), a FIFO. Each is removed, never written through or waited on; the file gets
// the new text and what a link pointed at stays as it was.
TEST(ReplaceFileSynced, RemovesWhateverStandsAtTheTemporaryName) {
  using testing_support::Special;
  // The function plant puts one obstacle at tmp. The path target is where the planted link leads
  // in the first two cases; the FIFO cases ignore it.
  struct Case {
    const char *name;
    std::function<void(const std::filesystem::path &tmp, const std::filesystem::path &target)>
        plant;
  } cases[] = {
      {"a link to an existing file",
       [](auto &tmp, auto &target) {
         { std::ofstream(target) << "someone else's"; }
         // Opening this link for writing with truncation would destroy the other file's text,
         // which is checked after the save.
         std::filesystem::create_symlink(target, tmp);
       }},
      {"a link to a missing file",
       [](auto &tmp, auto &target) { std::filesystem::create_symlink(target, tmp); }},
      {"a FIFO", [](auto &tmp, auto &) { testing_support::plant_special(Special::fifo, tmp); }},
      {"a link to a FIFO",
       [](auto &tmp, auto &) { testing_support::plant_special(Special::link_to_fifo, tmp); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir("planted");
    const auto file = dir / "agent-access.json";
    const auto target = dir / "elsewhere";
    { std::ofstream(file) << "old"; }
    // Asking replacement_path for the name puts the obstacle exactly where the save will work,
    // even if the naming scheme changes.
    c.plant(replacement_path(file), target);
    // Noted before the save, because a save that wrote through the dangling link would create the
    // target and blur the two cases.
    const bool target_existed = std::filesystem::exists(target);
    testing_support::expect_no_wait(
        [&] { EXPECT_TRUE(replace_file_synced(file, "new", 0600).ok()); }, {}, c.name);
    EXPECT_EQ(text_of(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(testing_support::kind_at(replacement_path(file)), 0u);
    if (target_existed) {
      EXPECT_EQ(text_of(target), "someone else's");
    } else {
      // The target was absent before, so anything here now was made by following the link.
      EXPECT_EQ(testing_support::kind_at(target), 0u);
    }
  }
}

TEST(ReplaceFileSynced, AFolderAtTheTemporaryNameFailsTheSaveAndKeepsTheFile) {
  testing_support::TempDir dir("planted");
  const auto file = dir / "quelt-state.json";
  { std::ofstream(file) << "old"; }
  // The child keeps the folder from being empty, so not even rmdir could clear the name.
  std::filesystem::create_directories(replacement_path(file) / "inside");
  auto saved = replace_file_synced(file, "new");
  ASSERT_FALSE(saved.ok());
  // EISDIR is also what Linux reports when unlink is called on a folder.
  EXPECT_EQ(saved.error(), os_error_text(EISDIR));
  EXPECT_EQ(text_of(file), "old");
}

// A name counts as taken even when it is a link to nothing. Exclusive creation on POSIX behaves
// this way: it fails with EEXIST and does not follow a link in the last place.
TEST(WriteNewFileSynced, NeverReplacesOrFollowsWhatIsThere) {
  testing_support::TempDir dir("new-file");
  const auto target = dir / "target";
  { std::ofstream(target) << "kept"; }
  std::filesystem::create_symlink(target, dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  for (const char *name : {"target", "link", "dangling"}) {
    auto written = write_new_file_synced(dir / name, "x", 1);
    ASSERT_FALSE(written.ok()) << name;
    EXPECT_EQ(written.error(), os_error_text(EEXIST)) << name;
  }
  EXPECT_EQ(text_of(target), "kept");
  // Following the dangling link would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  ASSERT_TRUE(write_new_file_synced(dir / "fresh", "abc", 3, 0640).ok());
  EXPECT_EQ(text_of(dir / "fresh"), "abc");
  // 0640 differs from the 0600 used in the other tests, so a mode fixed inside the function would
  // show.
  EXPECT_EQ(mode_of(dir / "fresh"), 0640u);
}

// Anything but a regular file is refused at once with its kind named; a link in the last place
// too unless the caller follows links.
TEST(ReadFileLimited, RefusesWhatIsNotARegularFileWithoutWaiting) {
  using testing_support::Special;
  // Puts the real file beside the link. The returned list is empty because no FIFO was made.
  const auto link_to_file = [](const std::filesystem::path &p) {
    { std::ofstream(p.parent_path() / "real") << "content"; }
    std::filesystem::create_symlink(p.parent_path() / "real", p);
    return std::vector<std::filesystem::path>{};
  };
  // The paths returned by plant are handed on to expect_no_wait.
  struct Case {
    const char *name;
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path &)> plant;
    // Decides what is judged, the link or its target: the same link to a FIFO is reported as "a
    // symbolic link" under refuse and as "a FIFO" under follow.
    LastLink last_link;
    const char *error;  // empty: the text "content" is read
  } cases[] = {
      {"FIFO", [](auto &p) { return plant_special(Special::fifo, p); }, LastLink::refuse,
       "not a regular file (a FIFO)"},
      {"socket", [](auto &p) { return plant_special(Special::socket, p); }, LastLink::refuse,
       "not a regular file (a socket)"},
      {"link to a FIFO", [](auto &p) { return plant_special(Special::link_to_fifo, p); },
       LastLink::refuse, "not a regular file (a symbolic link)"},
      {"link to a FIFO, followed", [](auto &p) { return plant_special(Special::link_to_fifo, p); },
       LastLink::follow, "not a regular file (a FIFO)"},
      {"folder",
       [](auto &p) {
         std::filesystem::create_directories(p);
         return std::vector<std::filesystem::path>{};
       },
       LastLink::refuse, "not a regular file (a folder)"},
      {"device",
       [](auto &p) {
         // A link reaches a device without the privilege that creating a device node needs.
         // Reading /dev/zero never comes to an end by itself.
         std::filesystem::create_symlink("/dev/zero", p);
         return std::vector<std::filesystem::path>{};
       },
       LastLink::follow, "not a regular file (a character device)"},
      {"link to a missing file",
       [](auto &p) {
         // With links refused, a dangling link is an error that names the link, not a missing
         // file.
         std::filesystem::create_symlink(p.parent_path() / "missing", p);
         return std::vector<std::filesystem::path>{};
       },
       LastLink::refuse, "not a regular file (a symbolic link)"},
      {"link to a file", link_to_file, LastLink::refuse, "not a regular file (a symbolic link)"},
      {"link to a file, followed", link_to_file, LastLink::follow, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir("special");
    const auto path = dir / "kept.json";
    const auto fifos = c.plant(path);
    // Starts as an error that matches no expected text, so a call that never ran cannot pass for a
    // result.
    Result<FileRead> read = make_error("not run");
    testing_support::expect_no_wait([&] { read = read_file_limited(path, 1024, c.last_link); },
                                    fifos, c.name);
    // Tests the first character: an empty expected error means the read must succeed.
    if (*c.error) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
    } else {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_FALSE(read->missing);
      EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), "content");
    }
  }
}

// An absent file is a successful read with the missing flag set, so callers must look at the flag
// before using the bytes. The bound is inclusive: nine bytes are refused at a limit of 8 and read
// whole at 9.
TEST(ReadFileLimited, MissingFilesAndTheSizeBound) {
  testing_support::TempDir dir("bound");
  auto missing = read_file_limited(dir / "absent", 8);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->missing);
  { std::ofstream(dir / "nine") << "123456789"; }
  auto large = read_file_limited(dir / "nine", 8);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "file is larger than 8 bytes");
  auto fits = read_file_limited(dir / "nine", 9);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->bytes.size(), 9u);
}

// The log files are opened for appending: a FIFO there, with or without a reader, is refused
// without waiting; a regular file's descriptor is left blocking.
TEST(OpenRegularFile, ForWritingRefusesAFifoAndClearsNonBlocking) {
  testing_support::TempDir dir("append");
  const auto fifo = dir / "quelt.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The two rounds reach the refusal differently. Without a reader, a blocking open for writing
  // would wait and a non-blocking one fails with ENXIO; with a reader the open can succeed,
  // leaving only the file kind to refuse it. Both must give the same message.
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    // O_NONBLOCK lets this read end open at once; a blocking open would wait for a writer.
    int held = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    Result<UniqueFd> opened = make_error("not run");
    testing_support::expect_no_wait(
        [&] { opened = open_regular_file(fifo, O_WRONLY | O_APPEND | O_CREAT, LastLink::refuse); },
        {fifo}, "open for appending");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "not a regular file (a FIFO)");
    if (held >= 0) ::close(held);
  }
  // The same flags create a regular file at a free name, so the refusals above are due to the
  // FIFO.
  auto made =
      open_regular_file(dir / "made.log", O_WRONLY | O_APPEND | O_CREAT, LastLink::refuse, 0600);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(::fcntl(made->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(mode_of(dir / "made.log"), 0600u);
}

}  // namespace
}  // namespace quelt
