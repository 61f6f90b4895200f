// The exchange file operations on a real folder: what the listing holds and in which order,
// the read limit and names, and the rules of writing and removing output folders.
#include "files/exchange_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/files/files_fixture.hpp"

namespace quelt::files {
namespace {

using namespace testing;

// The operations under test are given the folder's real path, so links in the temporary path are
// resolved here. The folder is made first because fs::canonical throws for a path that does not
// exist.
fs::path real_folder(const TempDir &dir) {
  fs::create_directories(dir / "ex");
  return fs::canonical(dir / "ex");
}

TEST(ExchangeList, HoldsTopFilesAndOutputFilesNewestFirstAndNothingElse) {
  TempDir dir("exlist");
  const fs::path ex = real_folder(dir);
  // An empty folder, with no quelt-out in it, gives an empty list and not an error.
  EXPECT_TRUE(list_exchange_folder(ex)->empty());

  put_file(ex / "old.txt", "12345");
  set_mtime(ex / "old.txt", 1000, 999'999'999);  // 1,000,999 ms
  put_file(ex / "new.txt", "1");
  set_mtime(ex / "new.txt", 3000);
  put_file(ex / "before-1970.txt", "");
  // A time before 1970 is reported as 0 rather than as a negative number, which also puts the file
  // last.
  set_mtime(ex / "before-1970.txt", -5);
  put_file(ex / "quelt-out" / "run1" / "result.json", "{}");
  // 2000 s and 500,999,999 ns become 2,000,500 ms: the rest is cut off, not rounded up to 501.
  set_mtime(ex / "quelt-out" / "run1" / "result.json", 2000, 500'999'999);
  // Not listed: a file directly in quelt-out, deeper files, other folders, links, a FIFO.
  put_file(ex / "quelt-out" / "loose.txt", "x");
  put_file(ex / "quelt-out" / "run1" / "deeper" / "x.txt", "x");
  put_file(ex / "docs" / "inside.txt", "x");
  // The output folder's name is matched with its case, so this is just another folder and stays
  // out of the list.
  put_file(ex / "Quelt-Out" / "run" / "x.txt", "x");
  put_link(ex / "link.txt", ex / "new.txt");
  put_link(ex / "quelt-out" / "run1" / "link.txt", ex / "new.txt");
  put_link(ex / "quelt-out" / "linked-run", ex / "docs");
  put_fifo(ex / "fifo");

  auto list = list_exchange_folder(ex);
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> got;
  for (const auto &e : *list) {
    got.push_back(e.path + " " + std::to_string(e.size) + " " + std::to_string(e.modified_ms) +
                  (e.by_quelt ? " quelt" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"new.txt 1 3000000",
                                           "quelt-out/run1/result.json 2 2000500 quelt",
                                           "old.txt 5 1000999", "before-1970.txt 0 0"}));
}

TEST(ExchangeList, ATopLevelFileNamedLikeTheOutputFolderIsAPlainFileAndEqualTimesKeepTheirOrder) {
  TempDir dir("exlist");
  const fs::path ex = real_folder(dir);
  // The name alone does not make it the output folder. As a file it is listed like its neighbours
  // and is not marked as written by Quelt.
  put_file(ex / "quelt-out", "not a folder");
  for (const char *name : {"a", "b", "c", "d"}) {
    put_file(ex / name, name);
    set_mtime(ex / name, 500);
  }
  set_mtime(ex / "quelt-out", 500);
  auto list = list_exchange_folder(ex);
  ASSERT_TRUE(list.ok());
  // Equal times keep the order of the folder's enumeration.
  std::vector<std::string> enumerated, listed;
  // The expected order is taken from the folder itself, since the system promises none. This holds
  // because nothing changes the folder between the listing and this pass.
  for (const auto &entry : fs::directory_iterator(ex))
    enumerated.push_back(entry.path().filename());
  for (const auto &e : *list) {
    listed.push_back(e.path);
    EXPECT_FALSE(e.by_quelt);
  }
  EXPECT_EQ(listed, enumerated);
}

TEST(ExchangeList, NamesThatAreNotUtf8ShowTheReplacementCharacter) {
  TempDir dir("exlist");
  const fs::path ex = real_folder(dir);
  // The byte FF cannot occur in UTF-8. It is shown as U+FFFD, the three bytes EF BF BD, so the
  // listed path no longer names the file on disk.
  put_file(ex / "bad\xFFname.txt", "x");
  auto list = list_exchange_folder(ex);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].path, "bad\xEF\xBF\xBDname.txt");
}

TEST(ExchangeRead, ReadsUpToFiftyMegabytesAndNamesTheLastSegmentAsSent) {
  TempDir dir("exread");
  const fs::path ex = real_folder(dir);
  put_file(ex / "x" / "notes.txt", "hello");
  // The empty segment between the two slashes is skipped, and the name returned is the last
  // segment alone.
  auto read = read_exchange_file(ex, "x//notes.txt");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->name, "notes.txt");
  EXPECT_EQ(read->bytes, bytes_of("hello"));

  // Sparse files of exactly the limit and one byte more.
  put_file(ex / "limit.bin", "");
  // Growing the file writes no data, so it takes next to no disk space, though the read still
  // returns the full number of zero bytes.
  fs::resize_file(ex / "limit.bin", kMaxExchangeReadBytes);
  auto at_limit = read_exchange_file(ex, "limit.bin");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->bytes.size(), kMaxExchangeReadBytes);
  fs::resize_file(ex / "limit.bin", kMaxExchangeReadBytes + 1);
  // The trailing backslash does not hinder finding the file, and the message quotes the path as it
  // was sent, backslash included.
  EXPECT_EQ(read_exchange_file(ex, "limit.bin\\").error(), "\"limit.bin\\\" is larger than 50 MB.");

  put_file(ex / "empty", "");
  auto empty = read_exchange_file(ex, "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(ExchangeWrite, CreatesTheFoldersThenANewFileAndNeverOverwrites) {
  TempDir dir("exwrite");
  const fs::path ex = real_folder(dir);
  ASSERT_TRUE(write_exchange_file(ex, "quelt-out/a/b.txt", bytes_of("first")).ok());
  EXPECT_EQ(file_text(ex / "quelt-out" / "a" / "b.txt"), "first");
  // The refused write must also leave the content alone, which the next check shows: the file is
  // neither emptied nor partly overwritten.
  EXPECT_EQ(write_exchange_file(ex, "quelt-out/a/b.txt", bytes_of("second")).error(),
            "File exists (os error 17)");
  EXPECT_EQ(file_text(ex / "quelt-out" / "a" / "b.txt"), "first");

  ASSERT_TRUE(write_exchange_file(ex, "quelt-out/a/empty.txt", {}).ok());
  EXPECT_EQ(fs::file_size(ex / "quelt-out" / "a" / "empty.txt"), 0u);
  // A folder of that name is not replaced either.
  fs::create_directories(ex / "quelt-out" / "a" / "sub");
  EXPECT_EQ(write_exchange_file(ex, "quelt-out/a/sub", bytes_of("x")).error(),
            "File exists (os error 17)");
  // An output folder that is a file is not a plain folder.
  put_file(ex / "quelt-out" / "file-run", "x");
  EXPECT_EQ(write_exchange_file(ex, "quelt-out/file-run/x.txt", bytes_of("x")).error(),
            "\"file-run\" is not a plain folder.");
  // The written file is listed as the page's.
  auto list = list_exchange_folder(ex);
  ASSERT_TRUE(list.ok());
  bool found = false;
  // The order of the list does not matter here; one entry has to match in path, mark and size
  // together. The 5 is the length of "first", so a trace of the refused "second" would show.
  for (const auto &e : *list) found |= e.path == "quelt-out/a/b.txt" && e.by_quelt && e.size == 5;
  EXPECT_TRUE(found);
}

TEST(ExchangeRemove, RemovesWholeOutputFoldersOnly) {
  TempDir dir("exremove");
  const fs::path ex = real_folder(dir);
  put_file(ex / "quelt-out" / "a" / "x.txt", "x");
  put_file(ex / "quelt-out" / "a" / "deep" / "y.txt", "y");
  put_file(ex / "quelt-out" / "keep" / "z.txt", "z");
  put_file(ex / "quelt-out" / "plain-file", "p");
  fs::create_directories(ex / "target");
  put_link(ex / "quelt-out" / "junction", ex / "target");

  ASSERT_TRUE(remove_exchange_output(ex, "quelt-out/a").ok());
  EXPECT_FALSE(fs::exists(ex / "quelt-out" / "a"));
  EXPECT_TRUE(fs::exists(ex / "quelt-out" / "keep" / "z.txt"));
  // Success does not mean that something was removed. A plain file in the place of an output
  // folder is left where it is without an error, and so is the link below, along with its target.
  ASSERT_TRUE(remove_exchange_output(ex, "quelt-out/plain-file").ok());
  EXPECT_TRUE(fs::exists(ex / "quelt-out" / "plain-file"));
  ASSERT_TRUE(remove_exchange_output(ex, "quelt-out/junction").ok());
  EXPECT_TRUE(fs::is_symlink(ex / "quelt-out" / "junction"));
  EXPECT_TRUE(fs::is_directory(ex / "target"));
  // The path needs exactly two segments. quelt-out itself has one and would take every run with
  // it; quelt-out/keep/z.txt has three and names something inside a run.
  EXPECT_EQ(remove_exchange_output(ex, "quelt-out").error(),
            "Quelt removes only quelt-out/<id> folders.");
  EXPECT_EQ(remove_exchange_output(ex, "quelt-out/keep/z.txt").error(),
            "Quelt removes only quelt-out/<id> folders.");
}

}  // namespace
}  // namespace quelt::files
