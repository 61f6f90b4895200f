// The page's file area through its request frames: uploads in pieces, reads of ranges, sizes,
// listings, removals, `free`, and the header's rules.
#include "files/app_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ipc_body.hpp"
#include "base/unique_fd.hpp"
#include "tests/files/files_fixture.hpp"

namespace quelt::files {
namespace {

using namespace testing;
using frame::Json;

// One app file area per test, on a folder that does not exist until a create makes it. The order
// of the two fields matters: `files` is built from `dir`, so `dir` has to be declared first, and
// `files` is destroyed before it.
struct Area {
  TempDir dir{"appfiles"};
  AppFiles files{dir / "AppFiles"};

  // Sends one request the way the page does: header and payload go through run_app_files_call, and
  // the reply bytes are decoded again. A refused call returns early through QUELT_TRY, so a
  // refusal and a reply that does not decode both reach the caller as the error of the Result.
  Result<frame::StoreFrame> call(Json header, const Bytes &payload = {}) {
    QUELT_TRY(reply, run_app_files_call(files, frame::StoreFrame{std::move(header), payload}));
    return frame::decode_store_frame(reply);
  }
  // Success becomes the text "no error", so a test can compare outcomes as plain strings and a
  // failed comparison prints the message that came instead.
  std::string error(Json header, const Bytes &payload = {}) {
    auto r = call(std::move(header), payload);
    return r.ok() ? "no error" : r.error();
  }
  // Folds both outcomes into one string: the bytes read, or "error: " and the message. The string
  // is built from iterators, so zero bytes in the content survive. A successful read must carry a
  // null header, since its answer is the payload alone.
  std::string read(const std::string &path, std::uint64_t offset, std::uint64_t length) {
    auto r = call({{"op", "read"}, {"path", path}, {"offset", offset}, {"length", length}});
    if (!r.ok()) return "error: " + r.error();
    EXPECT_TRUE(r->header.is_null());
    return std::string(r->payload.begin(), r->payload.end());
  }
  // For operations that answer in the header. A reply with a payload fails the test, and a refused
  // call is recorded and answered with "failed", so `r` is never read without a value and the
  // caller's comparison fails as well.
  Json header_of(Json header) {
    auto r = call(std::move(header));
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(!r.ok() || r->payload.empty());
    return r.ok() ? r->header : Json("failed");
  }
};

TEST(AppFilesUpload, PiecesAtOffsetsMakeTheFileAndReadsTakeRanges) {
  Area area;
  EXPECT_FALSE(fs::exists(area.files.folder)) << "made only by the first create";
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "a/b/c.bin"}, {"size", 10}}).ok());
  // The file has its announced length from the create on, before a single piece has arrived.
  EXPECT_EQ(fs::file_size(area.files.folder / "a" / "b" / "c.bin"), 10u);
  // Pieces out of order, the last one beyond the size given to create.
  ASSERT_TRUE(
      area.call({{"op", "write"}, {"path", "a/b/c.bin"}, {"at", 5}}, bytes_of("56789")).ok());
  ASSERT_TRUE(
      area.call({{"op", "write"}, {"path", "a/b/c.bin"}, {"at", 0}}, bytes_of("01234")).ok());
  // Bytes 0 to 9 are filled by the two pieces above. This one starts at 12, so the file grows to
  // 14 bytes and the gap at 10 and 11 reads as zeros.
  ASSERT_TRUE(area.call({{"op", "write"}, {"path", "a/b/c.bin"}, {"at", 12}}, bytes_of("CD")).ok());
  // An upload in progress can be read.
  EXPECT_EQ(area.read("a/b/c.bin", 3, 4), "3456");
  ASSERT_TRUE(area.call({{"op", "finish"}, {"path", "a/b/c.bin"}}).ok());
  // The length 14 is given because the expected text holds two zero bytes; without it the string
  // would end after "0123456789". The read asks for 100 bytes and gets the 14 there are.
  EXPECT_EQ(area.read("a/b/c.bin", 0, 100), std::string("0123456789\0\0CD", 14));
  EXPECT_EQ(area.read("a/b/c.bin", 12, 1), "C");
  // An offset at the end (14) or far past it (1000) gives an empty read, not an error. A missing
  // file and a folder do fail, with the system's own text.
  EXPECT_EQ(area.read("a/b/c.bin", 14, 10), "");
  EXPECT_EQ(area.read("a/b/c.bin", 1000, 10), "");
  EXPECT_EQ(area.read("a/b/c.bin", 0, 0), "");
  EXPECT_EQ(area.read("missing.bin", 0, 1), "error: No such file or directory (os error 2)");
  EXPECT_EQ(area.read("a", 0, 1), "error: Is a directory (os error 21)");

  // 14 is the length after the write past the announced 10. For a folder or a missing path the
  // size is null and the call still succeeds, so a caller must test for null rather than for an
  // error.
  EXPECT_EQ(area.header_of({{"op", "size"}, {"path", "a/b/c.bin"}}), Json(14));
  EXPECT_EQ(area.header_of({{"op", "size"}, {"path", "a/b"}}), Json(nullptr));
  EXPECT_EQ(area.header_of({{"op", "size"}, {"path", "nothing"}}), Json(nullptr));
  EXPECT_EQ(area.header_of({{"op", "free"}}), Json(nullptr));
}

TEST(AppFilesUpload, WritesNeedAnOpenUpload) {
  Area area;
  auto write = [&](const char *path) {
    return area.error({{"op", "write"}, {"path", path}, {"at", 0}}, bytes_of("x"));
  };
  EXPECT_EQ(write("f.bin"), "app files: not open");
  // The file left by the finish round is created again in the abort round. The order counts: abort
  // comes last, so the check after the loop sees what abort did to a file that had already been
  // finished once.
  for (const char *end : {"finish", "abort"}) {
    ASSERT_TRUE(area.call({{"op", "create"}, {"path", "f.bin"}, {"size", 0}}).ok());
    ASSERT_TRUE(area.call({{"op", end}, {"path", "f.bin"}}).ok());
    EXPECT_EQ(write("f.bin"), "app files: not open") << end;
  }
  EXPECT_FALSE(fs::exists(area.files.folder / "f.bin")) << "abort deletes the file";
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "d/e/g.bin"}, {"size", 0}}).ok());
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "dx.bin"}, {"size", 0}}).ok());
  // Removing a folder also ends the uploads open below it, here one two levels down. The match has
  // to respect the folder boundary: "d/" covers d/e/g.bin but not dx.bin, which merely starts with
  // the same letter.
  ASSERT_TRUE(area.call({{"op", "removeDir"}, {"dir", "d/"}}).ok());
  EXPECT_EQ(write("d/e/g.bin"), "app files: not open");
  EXPECT_FALSE(fs::exists(area.files.folder / "d"));
  EXPECT_EQ(write("dx.bin"), "no error") << "a sibling that shares the prefix stays open";

  // Ends of uploads that were never opened, and removals of what is not there, succeed.
  for (const char *op : {"finish", "abort", "remove"})
    EXPECT_EQ(area.error({{"op", op}, {"path", "never/opened.bin"}}), "no error") << op;
  EXPECT_EQ(area.error({{"op", "removeDir"}, {"dir", "never"}}), "no error");
  // The upload of dx.bin is still open here, as the write above showed. Removing the file ends
  // that upload too, so the next write is refused and does not bring the file back.
  EXPECT_EQ(area.error({{"op", "remove"}, {"path", "dx.bin"}}), "no error");
  EXPECT_FALSE(fs::exists(area.files.folder / "dx.bin"));
  EXPECT_EQ(write("dx.bin"), "app files: not open");
  // Removing a folder with `remove` is the system's refusal.
  fs::create_directories(area.files.folder / "folder");
  EXPECT_EQ(area.error({{"op", "remove"}, {"path", "folder"}}), "Is a directory (os error 21)");
}

TEST(AppFilesUpload, ASecondCreateEmptiesTheFileAndReplacesTheUpload) {
  Area area;
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "f.bin"}, {"size", 4}}).ok());
  ASSERT_TRUE(area.call({{"op", "write"}, {"path", "f.bin"}, {"at", 0}}, bytes_of("abcd")).ok());
  // No finish came before this create. The file is emptied first and then sized, so the result is
  // two zero bytes; merely cutting it to the new size would have left "ab".
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "f.bin"}, {"size", 2}}).ok());
  EXPECT_EQ(area.read("f.bin", 0, 10), std::string("\0\0", 2));
  ASSERT_TRUE(area.call({{"op", "write"}, {"path", "f.bin"}, {"at", 1}}, bytes_of("z")).ok());
  ASSERT_TRUE(area.call({{"op", "finish"}, {"path", "f.bin"}}).ok());
  EXPECT_EQ(area.read("f.bin", 0, 10), std::string("\0z", 2));

  // "." inside a path names the same upload.
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "d/g.bin"}, {"size", 1}}).ok());
  ASSERT_TRUE(area.call({{"op", "write"}, {"path", "d/./g.bin"}, {"at", 0}}, bytes_of("g")).ok());
  ASSERT_TRUE(area.call({{"op", "finish"}, {"path", "d/g.bin/."}}).ok());
  // The upload was finished under the spelling "d/g.bin/.", and the plain spelling is closed by
  // it: uploads are found by the cleaned path, not by the text sent.
  EXPECT_EQ(area.error({{"op", "write"}, {"path", "d/g.bin"}, {"at", 0}}), "app files: not open");
  EXPECT_EQ(area.read("d/g.bin", 0, 1), "g");
}

// Six threads share one AppFiles. Each has its own path and its own slot in `errors`, which is
// sized before the threads start, so the test itself needs no lock and whatever is shared lies
// inside AppFiles.
TEST(AppFilesUpload, ConcurrentUploadsInPiecesEachGetTheirBytes) {
  Area area;
  constexpr int kFiles = 6, kPieces = 40, kPiece = 1000;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kFiles);
  for (int f = 0; f < kFiles; ++f) {
    threads.emplace_back([&, f] {
      const std::string path = "up/f" + std::to_string(f) + ".bin";
      auto fail = [&](const Result<frame::StoreFrame> &r) {
        // Keeps the first error of a thread, since later ones are often just its consequences,
        // such as writes to an upload that was never opened.
        if (!r.ok() && errors[f].empty()) errors[f] = r.error();
      };
      fail(area.call({{"op", "create"}, {"path", path}, {"size", kPieces * kPiece}}));
      // From the last piece to the first: offsets run from 39000 down to 0, so no piece can depend
      // on the one before it in the file having arrived.
      for (int p = kPieces - 1; p >= 0; --p) {
        // The letter depends on file and piece, so neighbouring pieces differ, and so does the
        // same piece in two files. File 5, piece 39 gives 44 % 26 = 18, the letter 's'.
        Bytes piece(kPiece, static_cast<std::uint8_t>('a' + (f + p) % 26));
        fail(area.call({{"op", "write"}, {"path", path}, {"at", p * kPiece}}, piece));
      }
      fail(area.call({{"op", "finish"}, {"path", path}}));
    });
  }
  // All threads must have ended before their error slots and files are read below.
  for (auto &t : threads) t.join();
  for (int f = 0; f < kFiles; ++f) {
    EXPECT_EQ(errors[f], "") << f;
    std::string content = file_text(area.files.folder / "up" / ("f" + std::to_string(f) + ".bin"));
    ASSERT_EQ(content.size(), static_cast<size_t>(kPieces * kPiece));
    for (int p = 0; p < kPieces; ++p)
      ASSERT_EQ(content[p * kPiece], static_cast<char>('a' + (f + p) % 26)) << f << " " << p;
  }
}

TEST(AppFilesList, ListsTheTreeWithTheFolderTextAsPrefix) {
  Area area;
  EXPECT_EQ(area.header_of({{"op", "list"}, {"dir", "docs"}}), Json::array()) << "no area yet";
  put_file(area.files.folder / "docs" / "a.txt", "aaa");
  put_file(area.files.folder / "docs" / "sub" / "b.txt", "b");
  fs::create_directories(area.files.folder / "docs" / "empty");
  put_file(area.files.folder / "other" / "c.txt", "c");
  // A link inside the listed folder that points outside it. The listing must show it as one entry
  // without going through it, or docs/link/c.txt would turn up.
  put_link(area.files.folder / "docs" / "link", area.files.folder / "other");

  Json listed = area.header_of({{"op", "list"}, {"dir", "docs"}});
  ASSERT_TRUE(listed.is_array());
  std::map<std::string, std::uint64_t> got;
  for (const auto &e : listed) {
    ASSERT_EQ(e.size(), 2u);
    ASSERT_EQ(e.begin().key(), "path") << "path first";
    got[e["path"].get<std::string>()] = e["size"].get<std::uint64_t>();
  }
  // A link is listed with its own size, which is the length of its target's path text, not the
  // size of what it points to.
  const std::uint64_t link_size =
      fs::read_symlink(area.files.folder / "docs" / "link").native().size();
  EXPECT_EQ(got, (std::map<std::string, std::uint64_t>{
                     {"docs/a.txt", 3}, {"docs/sub/b.txt", 1}, {"docs/link", link_size}}));
  // Trailing slashes do not change what is found. For two slashes just the number of entries is
  // compared, for one slash the whole reply.
  EXPECT_EQ(area.header_of({{"op", "list"}, {"dir", "docs//"}}).size(), 0u + listed.size());
  EXPECT_EQ(area.header_of({{"op", "list"}, {"dir", "docs/"}}), listed);
  EXPECT_EQ(area.header_of({{"op", "list"}, {"dir", "missing"}}), Json::array());
  EXPECT_EQ(area.header_of({{"op", "list"}, {"dir", "docs/empty"}}), Json::array());
  EXPECT_EQ(area.error({{"op", "list"}, {"dir", "docs/a.txt"}}), "Not a directory (os error 20)");

  ASSERT_TRUE(area.call({{"op", "removeDir"}, {"dir", "docs"}}).ok());
  EXPECT_FALSE(fs::exists(area.files.folder / "docs"));
  EXPECT_TRUE(fs::exists(area.files.folder / "other" / "c.txt")) << "the link was not followed";
}

TEST(AppFilesHeader, PathsFieldsAndOpsAreCheckedInOrder) {
  Area area;
  struct Row {
    Json header;
    std::string expect;
  };
  // Several rows hold more than one fault, and the expected text shows which is found first: with
  // path "a b" and offset -1 the path is reported. A number that is negative, fractional, a text
  // or null counts as missing. The folder "//" loses its slashes and is refused as an empty path,
  // and control characters, quotes and backslashes are escaped in the message.
  const std::vector<Row> rows = {
      {Json::object(), "app files: missing op"},
      {Json::array({"read"}), "app files: missing op"},
      {{{"op", 5}}, "app files: missing op"},
      {{{"op", "Read"}}, "app files: unknown op Read"},
      {{{"op", "read"}}, "app files: missing path"},
      {{{"op", "read"}, {"path", 7}}, "app files: missing path"},
      {{{"op", "read"}, {"path", "a b"}, {"offset", -1}}, "app files: invalid path \"a b\""},
      {{{"op", "read"}, {"path", "a"}, {"offset", -1}, {"length", 1}}, "app files: missing offset"},
      {{{"op", "read"}, {"path", "a"}, {"offset", 1.5}, {"length", 1}},
       "app files: missing offset"},
      {{{"op", "read"}, {"path", "a"}, {"offset", "1"}, {"length", 1}},
       "app files: missing offset"},
      {{{"op", "read"}, {"path", "a"}, {"offset", 0}, {"length", nullptr}},
       "app files: missing length"},
      {{{"op", "create"}, {"path", "a"}}, "app files: missing size"},
      {{{"op", "write"}, {"path", "a"}, {"at", -3}}, "app files: missing at"},
      {{{"op", "list"}}, "app files: missing dir"},
      {{{"op", "removeDir"}, {"dir", "//"}}, "app files: invalid path \"\""},
      {{{"op", "list"}, {"dir", "a\tb"}}, "app files: invalid path \"a\\tb\""},
      {{{"op", "size"}, {"path", "q\"\\"}}, "app files: invalid path \"q\\\"\\\\\""},
  };
  for (const auto &row : rows) EXPECT_EQ(area.error(row.header), row.expect) << row.header.dump();
}

TEST(AppFilesHeader, TheNarrowAlphabetDecidesWhichPathsPass) {
  // The last entry needs its length of 2, or it would be the plain "a", which passes. A "." is
  // refused alone or at the start but dropped further on, so "./a" fails here while "a/./b" passes
  // below.
  const std::vector<std::string> refused = {
      "a/../b", "./a", "/a", "a//b", "a/", "a\\b", "C:x",
      "a b",    "ä",   "..", ".",    "",   "a/..", std::string("a\0", 2)};
  for (const auto &path : refused) {
    auto r = sanitize_app_path(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.error().starts_with("app files: invalid path \"")) << r.error();
  }
  EXPECT_EQ(sanitize_app_path("").error(), "app files: invalid path \"\"");
  EXPECT_EQ(sanitize_app_path("ä").error(), "app files: invalid path \"ä\"");
  // A path that passes comes back as its segments, not as text. Three dots are an ordinary name;
  // just "." and ".." have a meaning of their own.
  EXPECT_EQ(*sanitize_app_path("a/b-1_2.txt"), (std::vector<std::string>{"a", "b-1_2.txt"}));
  EXPECT_EQ(*sanitize_app_path("..."), (std::vector<std::string>{"..."}));
  EXPECT_EQ(*sanitize_app_path("a/./b"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quelt::files

namespace quelt::files {
namespace {

// Makes `depth` nested folders "a" below `top` with a file at the bottom, one level at a time
// from the folder reached so far (a path text that long would be refused by the system).
bool make_deep_tree(const fs::path &top, int depth) {
  fs::create_directories(top);
  UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth && dir.valid(); ++i) {
    if (::mkdirat(dir.get(), "a", 0755) != 0) return false;
    // The child is opened through the parent's descriptor before the assignment replaces that
    // descriptor, so no more than two are held at once at whatever depth. A failed open leaves
    // `dir` invalid, which ends the loop and is reported after it.
    dir = UniqueFd(::openat(dir.get(), "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir.valid()) return false;
  UniqueFd file(::openat(dir.get(), "f.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return file.valid();
}

// Takes such a tree down one level at a time (the bottom folder moves up and its parent goes),
// since the library's recursive removal would need a path or a descriptor per level.
void remove_deep_tree(const fs::path &top) {
  // Each pass takes one level away: a/a/a becomes a/a. The inner folder has to move out first,
  // because fs::remove takes a folder only when it is empty. No path used here goes more than two
  // names below `top`, and the loop ends when just "a" with its file is left.
  while (fs::exists(top / "a" / "a")) {
    fs::rename(top / "a" / "a", top / "up");
    fs::remove(top / "a");
    fs::rename(top / "up", top / "a");
  }
  fs::remove_all(top);
}

// The depth counts folders, and the file adds one more level: nested_path(2) is "a/a/f.bin", three
// levels.
std::string nested_path(int depth) {
  std::string path;
  for (int i = 0; i < depth; ++i) path += "a/";
  return path + "f.bin";
}

// A folder tree is walked with a stack of its own, never the program's: a tree 5,000 levels
// deep is refused with a clear error by create, list and removeDir, and the shell keeps
// running; a tree within the bound is listed and removed whole.
TEST(AppFilesTree, DeepTreesAreRefusedWithoutCrashingAndShallowOnesWalked) {
  Area area;
  const std::string too_deep = "the folder tree is deeper than 256 levels";
  // This path is 10,005 bytes long, more than Linux takes in one call, so the expected text also
  // shows that the levels are counted before the system sees the path.
  EXPECT_EQ(area.error({{"op", "create"}, {"path", nested_path(5000)}, {"size", 1}}), too_deep);
  // 256 folders and the file make 257 levels, one too many. At 517 bytes the system would accept
  // the path, so here the bound alone refuses it.
  EXPECT_EQ(area.error({{"op", "create"}, {"path", nested_path(256)}, {"size", 1}}), too_deep);
  EXPECT_FALSE(fs::exists(area.files.folder / "a")) << "no folder made on the way";

  ASSERT_TRUE(make_deep_tree(area.files.folder / "deep", 5000));
  EXPECT_EQ(area.error({{"op", "list"}, {"dir", "deep"}}), too_deep);
  EXPECT_EQ(area.error({{"op", "list"}, {"dir", "deep/a"}}), too_deep) << "from below, again";
  EXPECT_EQ(area.error({{"op", "removeDir"}, {"dir", "deep"}}), too_deep);
  EXPECT_TRUE(fs::exists(area.files.folder / "deep" / "a"));
  remove_deep_tree(area.files.folder / "deep");

  // 255 folders and a file: the deepest the walks take.
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", nested_path(255)}, {"size", 3}}).ok());
  ASSERT_TRUE(area.call({{"op", "finish"}, {"path", nested_path(255)}}).ok());
  Json listed = area.header_of({{"op", "list"}, {"dir", "a"}});
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  // One entry for the whole chain: the 255 folders are walked but not listed.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], nested_path(255));
  EXPECT_EQ(listed[0]["size"], 3);
  ASSERT_TRUE(area.call({{"op", "removeDir"}, {"dir", "a"}}).ok());
  EXPECT_FALSE(fs::exists(area.files.folder / "a"));
}

// A read is as long as the file allows and never longer than a reply can carry; the length is
// checked before anything is allocated, so a sparse file of 2 GiB costs nothing to refuse.
TEST(AppFilesRead, LengthsAreClampedToTheFileAndToTheReplyLimit) {
  Area area;
  const std::uint64_t huge = std::uint64_t{2} << 30;
  ASSERT_TRUE(area.call({{"op", "create"}, {"path", "sparse.bin"}, {"size", huge}}).ok());
  ASSERT_TRUE(area.call({{"op", "finish"}, {"path", "sparse.bin"}}).ok());
  const std::string refused = "error: app files: a read of " + std::to_string(huge) +
                              " bytes is larger than the " + std::to_string(kMaxIpcReplyBytes) +
                              " bytes a reply can carry";
  EXPECT_EQ(area.read("sparse.bin", 0, huge), refused);
  // The length is cut to the file before it is judged, so the message names 2 GiB and not the huge
  // number that was asked for.
  EXPECT_EQ(area.read("sparse.bin", 0, std::numeric_limits<std::uint64_t>::max()), refused);
  // Clamped to the file first: what is left past the offset decides.
  EXPECT_EQ(area.read("sparse.bin", huge - 4, std::numeric_limits<std::uint64_t>::max()),
            std::string(4, '\0'));
  // The offset leaves exactly one byte more than a reply can carry, the smallest read that must be
  // refused. The subtraction needs a reply limit below 2 GiB; with a larger one it would wrap
  // around.
  EXPECT_EQ(area.read("sparse.bin", huge - kMaxIpcReplyBytes - 1, huge),
            "error: app files: a read of " + std::to_string(kMaxIpcReplyBytes + 1) +
                " bytes is larger than the " + std::to_string(kMaxIpcReplyBytes) +
                " bytes a reply can carry");
}

// Open uploads are bounded, and one left idle is ended as an abort ends it.
TEST(AppFilesUpload, OpenUploadsAreBoundedAndIdleOnesEnd) {
  Area area;
  // The time is shared between the test, which moves it on, and the function given to AppFiles.
  // `area` is declared earlier and so outlives this variable; the copy held by the lambda keeps
  // the time alive for it.
  auto clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  area.files.now = [clock] { return *clock; };
  auto create = [&](const std::string &path) {
    return area.error({{"op", "create"}, {"path", path}, {"size", 1}});
  };
  for (std::size_t i = 0; i < kMaxOpenUploads; ++i)
    ASSERT_EQ(create("up/" + std::to_string(i) + ".bin"), "no error") << i;
  // The 64 is written out here while the loop above uses kMaxOpenUploads, so a change of the
  // constant has to be made in this text too.
  const std::string too_many = "app files: too many open uploads (64); finish or abort one first";
  EXPECT_EQ(create("up/one-more.bin"), too_many);
  EXPECT_FALSE(fs::exists(area.files.folder / "up" / "one-more.bin")) << "nothing made";
  EXPECT_EQ(create("up/0.bin"), "no error") << "the same path again replaces its upload";
  // The count goes from 64 to 63 with this finish, back to 64 with the next create, and the create
  // after that is refused again.
  ASSERT_TRUE(area.call({{"op", "finish"}, {"path", "up/1.bin"}}).ok());
  EXPECT_EQ(create("up/one-more.bin"), "no error") << "a finished upload makes room";
  EXPECT_EQ(create("up/yet-another.bin"), too_many);

  // Nine minutes later one upload is written to; at ten minutes the others have been idle that
  // long and are ended: closed, their files removed, their writes refused.
  *clock += std::chrono::minutes(9);
  // The write restarts this upload's idle time. One minute later it has been idle for one minute
  // and the untouched ones for exactly ten, so the limit includes the tenth minute.
  ASSERT_TRUE(area.call({{"op", "write"}, {"path", "up/2.bin"}, {"at", 0}}, bytes_of("x")).ok());
  *clock += std::chrono::minutes(1);
  EXPECT_EQ(area.header_of({{"op", "free"}}), Json(nullptr));
  EXPECT_EQ(area.error({{"op", "write"}, {"path", "up/3.bin"}, {"at", 0}}, bytes_of("x")),
            "app files: not open");
  EXPECT_FALSE(fs::exists(area.files.folder / "up" / "3.bin"));
  EXPECT_TRUE(fs::exists(area.files.folder / "up" / "1.bin")) << "a finished file stays";
  EXPECT_EQ(area.read("up/2.bin", 0, 1), "x") << "the upload in use goes on";
  ASSERT_TRUE(area.call({{"op", "write"}, {"path", "up/2.bin"}, {"at", 1}}, bytes_of("y")).ok());
  EXPECT_EQ(create("up/yet-another.bin"), "no error") << "room again";
}

}  // namespace
}  // namespace quelt::files
