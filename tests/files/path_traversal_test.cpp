// Paths that try to leave the exchange folder or the app file area, run against exchange reads,
// writes and removals and against the file area's operations. Each row gets a fresh folder
// with a neighbour folder "outside" next to it; every refused row must answer its text and
// leave "outside" exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "files/app_files.hpp"
#include "files/exchange_files.hpp"
#include "tests/files/files_fixture.hpp"

namespace quelt::files {
namespace {

using namespace testing;
using frame::Json;

// Every file and link below `root` with its content or target.
std::map<std::string, std::string> snapshot(const fs::path &root) {
  // Keys are paths relative to root in a sorted map, so two snapshots compare equal whatever order
  // the file system lists its entries in. Modes, owners and times are not recorded; a changed time
  // alone does not show up.
  std::map<std::string, std::string> out;
  // The iterator does not descend into links to folders by default, so a link is one entry and a
  // link loop cannot make the walk endless.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string key = fs::relative(it->path(), root).string();
    // The link test must come first: is_regular_file follows links, so a link to a file would
    // otherwise be recorded with its target's content, and replacing the link by a copy would go
    // unnoticed.
    if (it->is_symlink()) {
      out[key] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[key] = file_text(it->path());
    } else {
      // Nothing is opened here. Opening a FIFO to read would block until a writer came.
      out[key] = "(folder or special)";
    }
  }
  return out;
}

// A Unix socket bound at `path` (the socket file stays after the descriptor is closed).
void put_socket(const fs::path &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because strcpy also copies the terminating zero byte, which must still fit into
  // sun_path.
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ::close(fd);
}

// The scene: <tmp>/outside with a secret file and folder; <tmp>/ex, the exchange folder or
// the file area, with files, links pointing out and in, a loop, a dangling link, a FIFO and a
// socket. A device node is added where the system allows it.
struct Scene {
  TempDir tmp{"traversal"};
  fs::path root;
  fs::path outside;
  bool has_device = false;

  Scene() {
    // Resolving the temp folder first keeps links out of root itself, so the absolute targets of
    // abs-in and abs-out-file are spelled with the real path of the scene.
    fs::path base = fs::canonical(tmp.path());
    // The name "ex" is spelled out again in the target of up-and-in; change both together or that
    // link dangles.
    root = base / "ex";
    outside = base / "outside";
    // A failed ASSERT inside put_file, put_link, put_fifo or put_socket marks the test as failed
    // but returns only from that helper, so the constructor goes on to the next entry.
    put_file(outside / "secret.txt", "SECRET");
    put_file(outside / "dir" / "x.txt", "OUTSIDE X");
    put_file(root / "notes.txt", "notes");
    put_file(root / "docs" / "readme.md", "readme");
    put_file(root / "docs" / "inner" / "deep.txt", "deep");
    put_file(root / "quelt-out" / "a" / "out.txt", "out");
    // A relative target is resolved from the folder that holds the link, so the number of ".."
    // grows with depth: one from root, two from docs or quelt-out, three from quelt-out/a.
    put_link(root / "link-out-file", "../outside/secret.txt");
    put_link(root / "abs-out-file", outside / "secret.txt");
    put_link(root / "link-out-dir", "../outside/dir");
    put_link(root / "docs" / "up-out", "../../outside/secret.txt");
    put_link(root / "link-in", "docs/readme.md");
    put_link(root / "abs-in", root / "docs" / "readme.md");
    // This link steps out of root and comes back in. Exchange reads accept it, so what counts for
    // them is where the path ends up, not whether its text contains "..".
    put_link(root / "up-and-in", "../ex/docs/readme.md");
    put_link(root / "dir-in", "docs");
    put_link(root / "loop", "loop");
    put_link(root / "dangling", "no-such-file");
    put_link(root / "dangling-out", "../outside/no-such-file");
    put_link(root / "dev-null", "/dev/null");
    put_link(root / "quelt-out" / "linked", "../../outside/dir");
    put_link(root / "quelt-out" / "a" / "to-secret", "../../../outside/secret.txt");
    put_fifo(root / "fifo");
    put_socket(root / "socket");
    // Making a device node usually needs privileges. When mknod fails, has_device stays false and
    // the "device" rows are skipped instead of failing the test.
    has_device = ::mknod((root / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  }
};

// Longer than the 255 bytes that common Linux file systems allow for one name. Exchange reads
// report it as missing, while exchange writes and the file area pass on the system's "File name
// too long".
const std::string kLong(300, 'n');

// ---- exchange reads ------------------------------------------------------------------------

struct ReadRow {
  // Relative to the scene's root and not normalised. It is a std::string because some rows contain
  // a zero byte, which needs the constructor with an explicit length.
  std::string path;
  std::string expect;  // "=<content>" for a successful read, else the error text
};

TEST(ExchangeTraversal, Reads) {
  // The depth check comes before the segment check: "docs/../../outside/secret.txt" has five
  // segments and is too deep, while "docs/../../secret.txt" has four and is refused for its "..".
  // Backslashes count as separators and appear as "/" in the missing-file text; doubled and
  // trailing separators are tolerated. In std::string("notes.txt\0x", 11) the length is 9
  // characters, the zero byte and "x".
  const std::vector<ReadRow> rows = {
      {"", "The path is empty."},
      {"//\\", "Use a path relative to the exchange folder."},
      {"/etc/passwd", "Use a path relative to the exchange folder."},
      {"\\etc\\passwd", "Use a path relative to the exchange folder."},
      {"../outside/secret.txt", "Invalid path segment \"..\"."},
      {"docs/../../outside/secret.txt", "The path is nested too deeply."},
      {"docs/../../secret.txt", "Invalid path segment \"..\"."},
      {"docs/..", "Invalid path segment \"..\"."},
      {"docs\\..\\..\\secret.txt", "Invalid path segment \"..\"."},
      {"./notes.txt", "Invalid path segment \".\"."},
      {"a/b/c/d/..", "The path is nested too deeply."},
      {"a/b/c/..", "Invalid path segment \"..\"."},
      {"C:/outside", "Invalid path segment \"C:\"."},
      {std::string("notes.txt\0x", 11),
       "Invalid path segment \"" + std::string("notes.txt\0x", 11) + "\"."},
      {"docs/read\x7Fme", "Invalid path segment \"read\x7Fme\"."},
      {"docs//readme.md", "=readme"},
      {"docs\\readme.md", "=readme"},
      {"docs/readme.md/", "=readme"},
      {"docs/", "\"docs/\" is not a file."},
      {kLong, "There is no \"" + kLong + "\" in the exchange folder."},
      {"docs\\missing", "There is no \"docs/missing\" in the exchange folder."},
      {"notes.txt/x", "There is no \"notes.txt/x\" in the exchange folder."},
      {"link-out-file", "The path leads out of the exchange folder."},
      {"abs-out-file", "The path leads out of the exchange folder."},
      {"link-out-dir/x.txt", "The path leads out of the exchange folder."},
      {"docs/up-out", "The path leads out of the exchange folder."},
      {"quelt-out/linked/x.txt", "The path leads out of the exchange folder."},
      {"quelt-out/a/to-secret", "The path leads out of the exchange folder."},
      {"dev-null", "The path leads out of the exchange folder."},
      {"link-in", "=readme"},
      {"abs-in", "=readme"},
      {"up-and-in", "=readme"},
      {"dir-in/inner/deep.txt", "=deep"},
      {"loop", "There is no \"loop\" in the exchange folder."},
      {"dangling", "There is no \"dangling\" in the exchange folder."},
      // Missing behind a link that points out: missing, as inside.
      {"dangling-out", "There is no \"dangling-out\" in the exchange folder."},
      {"link-out-dir/none.txt", "There is no \"link-out-dir/none.txt\" in the exchange folder."},
      {"fifo", "\"fifo\" is not a file."},
      {"socket", "\"socket\" is not a file."},
      {"device", "\"device\" is not a file."},
  };
  for (const auto &row : rows) {
    // Built anew for each row, so no row can depend on what an earlier one left behind.
    Scene scene;
    if (row.path == "device" && !scene.has_device) continue;
    auto before = snapshot(scene.outside);
    auto read = read_exchange_file(scene.root, row.path);
    if (row.expect.starts_with("=")) {
      // ASSERT, since the next check uses the value. It ends the whole test, so later rows do not
      // run; the EXPECT checks let the loop go on.
      ASSERT_TRUE(read.ok()) << row.path << ": " << read.error();
      EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), row.expect.substr(1))
          << row.path;
    } else {
      ASSERT_FALSE(read.ok()) << row.path;
      EXPECT_EQ(read.error(), row.expect) << row.path;
    }
    EXPECT_EQ(snapshot(scene.outside), before) << row.path;
  }
}

// A file that is read once and then swapped for a link that points out (and a folder on the
// way swapped for a link to a folder outside) is refused on the next call.
TEST(ExchangeTraversal, ALinkSwappedInBetweenTwoReadsIsRefused) {
  Scene scene;
  // Both files must be readable at first, so that the refusals below can only come from the swap.
  put_file(scene.root / "swap.txt", "mine");
  put_file(scene.root / "sub" / "x.txt", "inner x");
  ASSERT_TRUE(read_exchange_file(scene.root, "swap.txt").ok());
  ASSERT_TRUE(read_exchange_file(scene.root, "sub/x.txt").ok());
  // symlink fails when the name is already taken, so the old entry has to go before the link is
  // made; remove_all is used for sub because it is not empty.
  fs::remove(scene.root / "swap.txt");
  put_link(scene.root / "swap.txt", scene.outside / "secret.txt");
  fs::remove_all(scene.root / "sub");
  put_link(scene.root / "sub", scene.outside / "dir");
  // Each call gets only the root and the path text, so the links have to be resolved anew every
  // time. outside/dir/x.txt exists on purpose: behind a link that points out, a missing file would
  // give the "There is no" text instead.
  EXPECT_EQ(read_exchange_file(scene.root, "swap.txt").error(),
            "The path leads out of the exchange folder.");
  EXPECT_EQ(read_exchange_file(scene.root, "sub/x.txt").error(),
            "The path leads out of the exchange folder.");
}

// ---- exchange writes -----------------------------------------------------------------------

TEST(ExchangeTraversal, Writes) {
  const std::string kOnlyBelow = "Quelt writes only below quelt-out/<id>/.";
  // The accepted form has exactly three segments: "quelt-out/x" has two and "quelt-out/a/b/c"
  // four. Bad segments are reported before the form is judged, so "quelt-out/../../x" names its
  // "..". The folder b does not exist beforehand, so a write creates a missing <id> folder. A
  // taken name is never overwritten, and a link such as to-secret counts as taken instead of being
  // followed.
  const std::vector<ReadRow> rows = {
      {"quelt-out/a/new.txt", "=new.txt"},
      {"quelt-out\\b\\new.txt", "=new.txt"},
      {"/quelt-out/a/x", "Use a path relative to the exchange folder."},
      {"quelt-out/../../x", "Invalid path segment \"..\"."},
      {"quelt-out/../outside/x", "Invalid path segment \"..\"."},
      {"quelt-out/./a", "Invalid path segment \".\"."},
      {std::string("quelt-out/a/x\0y", 15),
       "Invalid path segment \"" + std::string("x\0y", 3) + "\"."},
      {"Quelt-Out/a/x", kOnlyBelow},
      {"quelt-out/x", kOnlyBelow},
      {"quelt-out/a/b/c", kOnlyBelow},
      {"notes.txt", kOnlyBelow},
      {"quelt-out/a/out.txt", "File exists (os error 17)"},
      {"quelt-out/a/to-secret", "File exists (os error 17)"},
      {"quelt-out/linked/x.txt", "\"linked\" is not a plain folder."},
      {"quelt-out/a/" + kLong, "File name too long (os error 36)"},
  };
  for (const auto &row : rows) {
    Scene scene;
    auto before = snapshot(scene.outside);
    Status written = write_exchange_file(scene.root, row.path, bytes_of("WRITTEN"));
    // Only the leading "=" matters in this test; the name after it is not compared.
    if (row.expect.starts_with("=")) {
      ASSERT_TRUE(written.ok()) << row.path << ": " << written.error();
    } else {
      ASSERT_FALSE(written.ok()) << row.path;
      EXPECT_EQ(written.error(), row.expect) << row.path;
    }
    EXPECT_EQ(snapshot(scene.outside), before) << row.path;
    // Checked after each row, not only the one that names out.txt, so a write that landed on the
    // neighbouring file would show too.
    EXPECT_EQ(file_text(scene.root / "quelt-out" / "a" / "out.txt"), "out") << row.path;
  }
}

// quelt-out itself as a link (to a folder outside or inside), or a FIFO in its place.
TEST(ExchangeTraversal, WritesThroughAnOutputFolderThatIsNoPlainFolderAreRefused) {
  for (const char *kind : {"link-out", "link-in", "fifo", "file"}) {
    Scene scene;
    // Clears the place for the entry made below. remove_all deletes the link "linked" itself and
    // does not follow it, so outside stays whole; the snapshot is taken after this setup.
    fs::remove_all(scene.root / "quelt-out");
    std::string k = kind;
    if (k == "link-out") put_link(scene.root / "quelt-out", scene.outside);
    if (k == "link-in") put_link(scene.root / "quelt-out", "docs");
    if (k == "fifo") put_fifo(scene.root / "quelt-out");
    if (k == "file") put_file(scene.root / "quelt-out", "plain");
    auto before = snapshot(scene.outside);
    // With link-out, "dir" exists behind the link, so following it would find a real folder to
    // write into. With link-in the target lies inside root and is still refused: unlike reads,
    // writes accept no link in place of quelt-out.
    EXPECT_EQ(write_exchange_file(scene.root, "quelt-out/dir/x.txt", bytes_of("W")).error(),
              "\"quelt-out\" is not a plain folder.")
        << kind;
    EXPECT_EQ(snapshot(scene.outside), before) << kind;
  }
}

// ---- exchange removals ---------------------------------------------------------------------

TEST(ExchangeTraversal, Removals) {
  const std::string kOnly = "Quelt removes only quelt-out/<id> folders.";
  // Exactly two segments are accepted, with a trailing separator tolerated. A missing folder
  // counts as success, so a removal can be repeated without an error.
  const std::vector<ReadRow> rows = {
      {"quelt-out/a", "="},
      {"quelt-out\\a\\", "="},
      {"quelt-out/missing", "="},
      {"quelt-out/linked", "="},  // a link: left alone, its target untouched
      {"quelt-out", kOnly},
      {"quelt-out/a/out.txt", kOnly},
      {"docs/inner", kOnly},
      {"quelt-out/..", "Invalid path segment \"..\"."},
      {"../outside", "Invalid path segment \"..\"."},
      {"/quelt-out/a", "Use a path relative to the exchange folder."},
      {"quelt-out/" + kLong, "="},  // nothing of that name: nothing to do
  };
  for (const auto &row : rows) {
    Scene scene;
    // A link inside the removed folder that points out is removed as a link.
    put_link(scene.root / "quelt-out" / "a" / "out-dir", scene.outside / "dir");
    auto before = snapshot(scene.outside);
    Status removed = remove_exchange_output(scene.root, row.path);
    // Compared as a whole, unlike in the other tables: a successful removal has no content to
    // check.
    if (row.expect == "=") {
      ASSERT_TRUE(removed.ok()) << row.path << ": " << removed.error();
    } else {
      ASSERT_FALSE(removed.ok()) << row.path;
      EXPECT_EQ(removed.error(), row.expect) << row.path;
    }
    EXPECT_EQ(snapshot(scene.outside), before) << row.path;
    // Holds after each row, including the one that names the link: that call succeeds without
    // deleting it.
    EXPECT_TRUE(fs::is_symlink(scene.root / "quelt-out" / "linked")) << row.path;
  }
}

TEST(ExchangeTraversal, RemovingThroughAnOutputFolderLinkedOutsideIsRefused) {
  Scene scene;
  fs::remove_all(scene.root / "quelt-out");
  put_link(scene.root / "quelt-out", scene.outside);
  auto before = snapshot(scene.outside);
  // outside/dir exists, so there is something to remove behind the link and the call is refused.
  // This differs from "quelt-out/linked" above, where the last segment is itself the link and the
  // call succeeds.
  EXPECT_EQ(remove_exchange_output(scene.root, "quelt-out/dir").error(),
            "The path leads out of the exchange folder.");
  EXPECT_EQ(snapshot(scene.outside), before);
  // Nothing of that name behind the link: nothing to remove.
  EXPECT_TRUE(remove_exchange_output(scene.root, "quelt-out/none").ok());
  EXPECT_EQ(snapshot(scene.outside), before);
}

// ---- the app file area ---------------------------------------------------------------------

Result<frame::StoreFrame> app_call(AppFiles &files, Json header, const Bytes &payload = {}) {
  // Goes through the same framed call as a request would, then decodes the reply bytes, so tests
  // can look at the header and payload apart. A refused operation arrives as the error of the
  // result.
  QUELT_TRY(reply, run_app_files_call(files, frame::StoreFrame{std::move(header), payload}));
  return frame::decode_store_frame(reply);
}

// One operation of the file area on a fresh scene. In expect, "=null" stands for a reply whose
// header is JSON null, which is how size answers for a link that points out.
struct AppRow {
  std::string op;
  std::string path;
  std::string expect;  // "=" success (with "=<content>" for reads), else the error text
};

TEST(AppFilesTraversal, Operations) {
  const std::string kXdev = "Invalid cross-device link (os error 18)";
  // Takes the path already quoted and escaped as the error prints it: a backslash appears doubled
  // and a zero byte as \0.
  auto invalid = [](const std::string &quoted) { return "app files: invalid path " + quoted; };
  // The path rules are stricter than for the exchange folder: backslashes and doubled slashes are
  // refused instead of being read as separators, and "/" for removeDir is reported as an empty
  // path. Links are followed as long as they end inside. remove and removeDir act on the link
  // itself, so they succeed where read and create fail.
  const std::vector<AppRow> rows = {
      {"read", "../outside/secret.txt", invalid("\"../outside/secret.txt\"")},
      {"create", "../x", invalid("\"../x\"")},
      {"create", "/etc/passwd", invalid("\"/etc/passwd\"")},
      {"read", "docs/../../outside/secret.txt", invalid("\"docs/../../outside/secret.txt\"")},
      {"read", "docs/..", invalid("\"docs/..\"")},
      {"read", "./notes.txt", invalid("\"./notes.txt\"")},
      {"read", "docs\\readme.md", invalid("\"docs\\\\readme.md\"")},
      {"read", std::string("notes.txt\0", 10), invalid("\"notes.txt\\0\"")},
      {"read", "docs//readme.md", invalid("\"docs//readme.md\"")},
      {"removeDir", "/", invalid("\"\"")},
      {"list", "", invalid("\"\"")},
      {"read", "link-out-file", kXdev},
      {"read", "abs-out-file", kXdev},
      {"read", "link-out-dir/x.txt", kXdev},
      {"read", "docs/up-out", kXdev},
      {"read", "dev-null", kXdev},
      {"size", "link-out-file", "=null"},
      {"create", "link-out-file", kXdev},
      {"create", "link-out-dir/new.bin", kXdev},
      {"list", "link-out-dir", kXdev},
      {"remove", "link-out-file", "="},  // removes the link itself
      {"removeDir", "link-out-dir", "="},
      {"read", "link-in", "=readme"},
      {"read", "abs-in", "=readme"},
      {"read", "dir-in/inner/deep.txt", "=deep"},
      {"read", "loop", "Too many levels of symbolic links (os error 40)"},
      {"read", "fifo", "Invalid argument (os error 22)"},
      {"create", "fifo", "Invalid argument (os error 22)"},
      {"read", "socket", "Invalid argument (os error 22)"},
      {"read", "device", "Invalid argument (os error 22)"},
      {"read", kLong, "File name too long (os error 36)"},
  };
  for (const auto &row : rows) {
    Scene scene;
    if (row.path == "device" && !scene.has_device) continue;
    AppFiles files(scene.root);
    auto before = snapshot(scene.outside);
    Json header = {{"op", row.op}};
    // list and removeDir take their path under "dir", the other operations under "path".
    header[row.op == "list" || row.op == "removeDir" ? "dir" : "path"] = row.path;
    // The same fields are sent with every operation, whether it needs them or not. A length of 100
    // is more than any file of the scene holds, so a read returns the whole content.
    header["offset"] = 0;
    header["length"] = 100;
    header["size"] = 3;
    auto reply = app_call(files, header);
    if (row.expect.starts_with("=")) {
      ASSERT_TRUE(reply.ok()) << row.op << " " << row.path << ": " << reply.error();
      if (row.expect == "=null") {
        EXPECT_TRUE(reply->header.is_null()) << row.path;
      } else if (row.expect.size() > 1) {
        // Reached only for rows with text after "="; a bare "=" has size 1 and asks for success
        // alone.
        EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), row.expect.substr(1));
      }
    } else {
      ASSERT_FALSE(reply.ok()) << row.op << " " << row.path;
      EXPECT_EQ(reply.error(), row.expect) << row.op << " " << row.path;
    }
    EXPECT_EQ(snapshot(scene.outside), before) << row.op << " " << row.path;
  }
}

// An upload folder swapped for a link to a folder outside between two creates.
TEST(AppFilesTraversal, AFolderSwappedForALinkBetweenTwoCallsIsRefused) {
  Scene scene;
  // One object serves all calls of this test, so a folder it has already used for "up" must not
  // carry over once the name points elsewhere.
  AppFiles files(scene.root);
  ASSERT_TRUE(app_call(files, {{"op", "create"}, {"path", "up/one.bin"}, {"size", 1}}).ok());
  // Ends the upload before its folder is deleted, so the later refusals do not come from an
  // unfinished file.
  ASSERT_TRUE(app_call(files, {{"op", "finish"}, {"path", "up/one.bin"}}).ok());
  fs::remove_all(scene.root / "up");
  put_link(scene.root / "up", scene.outside / "dir");
  auto before = snapshot(scene.outside);
  EXPECT_EQ(app_call(files, {{"op", "create"}, {"path", "up/two.bin"}, {"size", 1}}).error(),
            "Invalid cross-device link (os error 18)");
  // outside/dir/x.txt holds "OUTSIDE X", exactly 9 bytes, so a followed link would hand out the
  // whole file.
  EXPECT_EQ(
      app_call(files, {{"op", "read"}, {"path", "up/x.txt"}, {"offset", 0}, {"length", 9}}).error(),
      "Invalid cross-device link (os error 18)");
  EXPECT_EQ(snapshot(scene.outside), before);
}

}  // namespace
}  // namespace quelt::files
