// A page in window `main` of the running shell uses its file area and an exchange folder through
// `WextalNativeShell`: an upload in pieces, ranges read back, the listing and the removal; then a
// folder chosen in a scripted picker is registered, listed, read (not through a link that leads
// out) and written into an output folder, which is then removed, and the folder forgotten.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/e2e/shell_page.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app::e2e {
namespace {

namespace fs = std::filesystem;

// Runs as a function body in the page and returns `out`, which the test checks field by field.
// `text` turns an expected rejection into a string so that the script goes on. It prefixes real
// Error objects with "Error: ", so the bare messages expected below also show that the shell
// rejects with plain strings.
constexpr const char *kFilesScenario = R"JS(
const utf8 = new TextEncoder(), fromUtf8 = new TextDecoder();
const text = (p) => p.then((v) => "resolved " + JSON.stringify(v), (e) => (e instanceof Error ? "Error: " + e.message : String(e)));
const files = WextalNativeShell.appFiles, ex = WextalNativeShell.exchangeFolder;
const out = {};

await files.create("uploads/doc.bin", 12);
await files.writeAt("uploads/doc.bin", utf8.encode("world"), 7);
await files.writeAt("uploads/doc.bin", utf8.encode("hello, "), 0);
await files.finish("uploads/doc.bin");
out.read = fromUtf8.decode(await files.readAt("uploads/doc.bin", 0, 100));
out.range = fromUtf8.decode(await files.readAt("uploads/doc.bin", 7, 3));
out.size = await files.size("uploads/doc.bin");
out.list = await files.list("uploads/");
out.free = await files.free();
out.writeAfterFinish = await text(files.writeAt("uploads/doc.bin", utf8.encode("x"), 0));
out.badPath = await text(files.create("../escape.bin", 1));
await files.remove("uploads/doc.bin");
out.listAfterRemove = await files.list("uploads");
out.sizeAfterRemove = await files.size("uploads/doc.bin");

out.noFolder = await text(ex.list("me"));
out.picked = await ex.pick("me");
out.got = await ex.get("me");
out.listed = (await ex.list("me")).map((e) => e.path + " " + e.size + " " + e.byQuelt);
const notes = await ex.read("me", "notes\\Notes.txt");
out.readName = notes.name;
out.readText = fromUtf8.decode(notes.bytes);
out.readOut = await text(ex.read("me", "secret-link"));
await ex.write("me", "quelt-out/run-1/answer.txt", utf8.encode("from the page"));
out.writeAgain = await text(ex.write("me", "quelt-out/run-1/answer.txt", utf8.encode("again")));
out.writeTop = await text(ex.write("me", "top.txt", utf8.encode("no")));
out.listedAfterWrite = (await ex.list("me")).map((e) => e.path + " " + e.byQuelt).sort();
out.onDiskBeforeRemove = fromUtf8.decode((await ex.read("me", "quelt-out/run-1/answer.txt")).bytes);
await ex.remove("me", "quelt-out/run-1");
out.listedAfterRemove = (await ex.list("me")).map((e) => e.path);
await ex.forget("me");
out.afterForget = await ex.get("me");
out.badId = await text(ex.get(""));
return out;
)JS";

TEST(FilesPage, TEST_BUILD_ONLY(AppFilesAndAnExchangeFolderFromThePage)) {
  ScratchDir dir;
  // The expected `path` is compared as a string, so links in the scratch path are resolved first.
  // The space in the folder name has to survive the picker's output.
  const fs::path shared = fs::canonical(dir.path()) / "Shared Folder";
  fs::create_directories(shared / "notes");
  std::ofstream(shared / "notes" / "Notes.txt") << "shared notes";
  fs::create_directories(dir.path() / "outside");
  std::ofstream(dir.path() / "outside" / "secret.txt") << "secret";
  // The link lies inside the shared folder while its target lies beside it, which is the case the
  // "secret-link" read tries.
  fs::create_symlink(dir.path() / "outside" / "secret.txt", shared / "secret-link");

  // The picker stands in for zenity: it answers with the shared folder.
  const fs::path picker = dir.path() / "picker.sh";
  // The single quotes in the script keep the path with its space one argument. The temporary
  // stream closes at the end of the statement, so the script is complete before it is run.
  std::ofstream(picker) << "#!/bin/sh\nprintf '%s\\n' '" << shared.string() << "'\n";
  ::chmod(picker.c_str(), 0755);
  ::setenv("QUELT_DIALOG_PROGRAM", picker.c_str(), 1);

  nlohmann::json r = scenario_in_shell(dir, kFilesScenario);
  ::unsetenv("QUELT_DIALOG_PROGRAM");
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  // `v` is const, and reading a missing key of a const json object is undefined, so the script
  // must set each key read here.
  const auto &v = r["value"];

  // The two writes come in reverse order: "world" at offset 7, then the 7 bytes of "hello, " at 0,
  // together the 12 bytes announced to `create`. Asking for 100 bytes gives just those 12.
  EXPECT_EQ(v["read"], "hello, world");
  EXPECT_EQ(v["range"], "wor");
  EXPECT_EQ(v["size"], 12);
  EXPECT_EQ(v["list"], nlohmann::json::parse(R"([{"path":"uploads/doc.bin","size":12}])"));
  EXPECT_TRUE(v["free"].is_null());
  EXPECT_EQ(v["writeAfterFinish"], "app files: not open");
  EXPECT_EQ(v["badPath"], "app files: invalid path \"../escape.bin\"");
  // After the removal an empty listing and a null size are normal answers, not rejections.
  EXPECT_EQ(v["listAfterRemove"], nlohmann::json::array());
  EXPECT_TRUE(v["sizeAfterRemove"].is_null());
  EXPECT_FALSE(
      fs::exists(dir.path() / "roaming" / kIdentifier / "AppFiles" / "uploads" / "doc.bin"));

  EXPECT_EQ(v["noFolder"], "No exchange folder is set up.");
  const nlohmann::json info = {
      {"name", "Shared Folder"}, {"path", shared.string()}, {"available", true}};
  // `pick` registers the folder as well as returning it, so `get` then gives the same record.
  EXPECT_EQ(v["picked"], info);
  EXPECT_EQ(v["got"], info);
  // Neither notes/Notes.txt in the subfolder nor the top-level secret-link shows up in the
  // listing.
  EXPECT_EQ(v["listed"], nlohmann::json::array()) << "no top-level file yet";
  // The page asked for notes\Notes.txt: the backslash works as a separator, and the name is the
  // last part alone.
  EXPECT_EQ(v["readName"], "Notes.txt");
  EXPECT_EQ(v["readText"], "shared notes");
  EXPECT_EQ(v["readOut"], "The path leads out of the exchange folder.");
  // Error 17 is EEXIST: a write creates a new file and never replaces one.
  EXPECT_EQ(v["writeAgain"], "File exists (os error 17)");
  EXPECT_EQ(v["writeTop"], "Quelt writes only below quelt-out/<id>/.");
  EXPECT_EQ(v["listedAfterWrite"], nlohmann::json::array({"quelt-out/run-1/answer.txt true"}));
  // Read after the refused second write, so the first text is still in place.
  EXPECT_EQ(v["onDiskBeforeRemove"], "from the page");
  EXPECT_EQ(v["listedAfterRemove"], nlohmann::json::array());
  EXPECT_FALSE(fs::exists(shared / "quelt-out" / "run-1"));
  EXPECT_TRUE(v["afterForget"].is_null());
  // An empty id is rejected, whereas the forgotten "me" just above gives null.
  EXPECT_EQ(v["badId"], "invalid identity id");
  // Forgetting drops the entry but leaves the registry file behind as an empty object.
  EXPECT_EQ(read_file(dir.path() / "roaming" / kIdentifier / "exchange-folders.json"), "{}");
  EXPECT_EQ(read_file(dir.path() / "outside" / "secret.txt"), "secret");
}

}  // namespace
}  // namespace quelt::app::e2e
