// The exchange folder registry: identity ids, the file's exact form, reading a missing, broken
// or repeated-key file, the rules when a save fails, and the pick through a scripted picker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "files/exchange_folders.hpp"
#include "files/exchange_pick.hpp"
#include "tests/files/files_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::files {
namespace {

using namespace testing;

std::string repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(IdentityId, AcceptsOneToTwoHundredBytesWithoutControlCharacters) {
  struct Row {
    std::string id;
    bool ok;
  };
  // The limit counts bytes, not characters: 100 times "ä" is 200 bytes and passes, while one "ä"
  // and 199 letters make 201 and fail. Control characters are judged by character, so C2 85 is
  // refused as U+0085 although C2 A0, with the same first byte, is allowed.
  const std::vector<Row> rows = {
      {"", false},
      {"a", true},
      {std::string(200, 'x'), true},
      {std::string(201, 'x'), false},
      {"a\tb", false},
      {"a\x7F", false},
      {"a\xC2\x85", false},                  // U+0085
      {"a\xC2\x9F", false},                  // U+009F
      {"a\xC2\xA0", true},                   // U+00A0 is no control character
      {repeat("ä", 100), true},              // 200 bytes, 100 characters
      {"ä" + std::string(199, 'x'), false},  // 201 bytes, 200 characters
      {"identity:7/..\\x", true},            // an opaque text: no path rules
  };
  for (const auto &row : rows) {
    Status checked = check_identity_id(row.id);
    if (row.ok) {
      EXPECT_TRUE(checked.ok()) << row.id;
    } else {
      ASSERT_FALSE(checked.ok()) << row.id;
      EXPECT_EQ(checked.error(), "invalid identity id");
    }
  }
}

TEST(RegistryFile, IsWrittenPrettyWithKeysInByteOrderAndOnlyNeededEscapes) {
  // The keys are put in out of order on purpose. By byte value "B" (42) comes before "a" (61) and
  // "b" (62), so capitals lead. Quotes, backslashes and the line break are escaped, "ü" stays as
  // it is, and the text ends without a newline.
  ExchangeFolderRegistry folders;
  folders["b"] = "/home/u/Büro \"x\"\\y";
  folders["B"] = "/tmp/a";
  folders["a\nz"] = "/x";
  EXPECT_EQ(ExchangeFolders::file_text(folders),
            "{\n"
            "  \"B\": \"/tmp/a\",\n"
            "  \"a\\nz\": \"/x\",\n"
            "  \"b\": \"/home/u/Büro \\\"x\\\"\\\\y\"\n"
            "}");
  EXPECT_EQ(ExchangeFolders::file_text({}), "{}");
}

TEST(RegistryFile, ForgetWithoutEntryWritesTheFileAndPicksAreSortedById) {
  TempDir dir("exchange");
  auto folders = load_exchange_folders(dir.path());
  // Forgetting an unknown id still saves, so the file appears with an empty object. The temporary
  // file used for the save must be gone afterwards.
  ASSERT_TRUE(forget_exchange_folder(*folders, "nobody").ok());
  EXPECT_EQ(file_text(dir / "exchange-folders.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "exchange-folders.json.tmp"));

  ASSERT_TRUE(folders->save("zeta", fs::path("/z")).ok());
  ASSERT_TRUE(folders->save("alpha", fs::path("/a")).ok());
  EXPECT_EQ(file_text(dir / "exchange-folders.json"),
            "{\n  \"alpha\": \"/a\",\n  \"zeta\": \"/z\"\n}");
  // A new start reads what was written.
  auto again = load_exchange_folders(dir.path());
  EXPECT_EQ(again->lookup("alpha"), fs::path("/a"));
  EXPECT_EQ(again->lookup("zeta"), fs::path("/z"));
  // A file that was read without trouble is not set aside, even though it was loaded again.
  EXPECT_FALSE(fs::exists(dir / "exchange-folders.json.bad"));
}

TEST(RegistryFile, IsReadLenientlyAsToLayoutAndALaterKeyWins) {
  TempDir dir("exchange");
  // Spaces before and after the object, a mixed line ending and a tab are all accepted; the key
  // "a" appears twice and the second value counts.
  put_file(dir / "exchange-folders.json",
           " {\"a\":\"/one\",\r\n\t\"a\" : \"/two\", \"b\":\"/b\"}\n \t");
  auto folders = load_exchange_folders(dir.path());
  EXPECT_EQ(folders->lookup("a"), fs::path("/two"));
  EXPECT_EQ(folders->lookup("b"), fs::path("/b"));
  EXPECT_EQ(folders->lookup("c"), std::nullopt);
}

// A broken file starts an empty registry and is kept as .bad when the next save replaces it.
TEST(RegistryFile, ABrokenFileIsKeptAsBadBeforeASaveReplacesIt) {
  const std::vector<std::string> broken = {
      "{\"a\": \"/x\"",        // syntax error
      "{\"a\": 5}",            // a value that is no text
      "{\"a\": \"/x\"} junk",  // text after the object
      "[\"/x\"]",              // not an object
      "",                      // empty
  };
  for (const auto &text : broken) {
    // A fresh folder for each text, so that a .bad file from the round before cannot satisfy the
    // checks.
    TempDir dir("exchange");
    put_file(dir / "exchange-folders.json", text);
    auto folders = load_exchange_folders(dir.path());
    // Nothing is rescued from a broken file: the first and third texts hold a readable entry for
    // "a", and it is still not found.
    EXPECT_EQ(folders->lookup("a"), std::nullopt) << text;
    // Loading alone leaves the file as it is.
    EXPECT_EQ(file_text(dir / "exchange-folders.json"), text);
    ASSERT_TRUE(folders->save("id", fs::path("/p")).ok());
    EXPECT_EQ(file_text(dir / "exchange-folders.json.bad"), text);
    EXPECT_EQ(file_text(dir / "exchange-folders.json"), "{\n  \"id\": \"/p\"\n}");
    // Only the first save keeps the broken file; later saves do not overwrite the copy.
    ASSERT_TRUE(folders->save("id2", fs::path("/q")).ok());
    EXPECT_EQ(file_text(dir / "exchange-folders.json.bad"), text);
  }
}

// The temporary file's name taken by a folder makes every save fail.
TEST(RegistryFile, AFailedSaveKeepsAPickOutOfMemoryButAForgetIn) {
  TempDir dir("exchange");
  auto folders = load_exchange_folders(dir.path());
  ASSERT_TRUE(folders->save("kept", fs::path("/kept")).ok());
  // The save cannot open a folder for writing, hence the system's error 21. The folder inside
  // keeps the blocking one from being empty, so a simple removal would not clear it out of the
  // way.
  fs::create_directories(dir / "exchange-folders.json.tmp" / "blocker");

  Status picked = folders->save("new", fs::path("/new"));
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(picked.error(), "Is a directory (os error 21)");
  // A pick counts in memory only once it is on disk, so a failed save leaves no folder that would
  // vanish at the next start. A forget works the other way: the folder is given up at once,
  // whatever the disk says.
  EXPECT_EQ(folders->lookup("new"), std::nullopt);

  Status forgotten = forget_exchange_folder(*folders, "kept");
  ASSERT_FALSE(forgotten.ok());
  EXPECT_EQ(forgotten.error(), "Is a directory (os error 21)");
  EXPECT_EQ(folders->lookup("kept"), std::nullopt);
  // The file on disk still names the folder until a save succeeds.
  EXPECT_EQ(file_text(dir / "exchange-folders.json"), "{\n  \"kept\": \"/kept\"\n}");
  fs::remove_all(dir / "exchange-folders.json.tmp");
  // A save writes the whole registry as it is in memory. So this forget of an unrelated id also
  // carries out the earlier one that failed, and "kept" leaves the file.
  ASSERT_TRUE(forget_exchange_folder(*folders, "other").ok());
  EXPECT_EQ(file_text(dir / "exchange-folders.json"), "{}");
}

TEST(Describe, NamesTheLastComponentAndReportsWhetherAFolderIsThere) {
  TempDir dir("exchange");
  fs::create_directories(dir / "Shared Stuff");
  put_file(dir / "plain", "x");
  put_link(dir / "link", dir / "Shared Stuff");

  auto info = describe_exchange_folder(dir / "Shared Stuff");
  EXPECT_EQ(info.name, "Shared Stuff");
  EXPECT_EQ(info.path, (dir / "Shared Stuff").string());
  EXPECT_TRUE(info.available);
  // A link to a folder counts as available because it is followed; a plain file does not, although
  // something is there.
  EXPECT_TRUE(describe_exchange_folder(dir / "link").available);
  EXPECT_FALSE(describe_exchange_folder(dir / "plain").available);
  EXPECT_FALSE(describe_exchange_folder(dir / "gone").available);
  // The root has no last component, so its name is empty while its path and availability are
  // reported as usual. Whoever shows the name has to be ready for that.
  auto root = describe_exchange_folder("/");
  EXPECT_EQ(root.name, "");
  EXPECT_EQ(root.path, "/");
  EXPECT_TRUE(root.available);
}

TEST(Resolve, GivesTheRealFolderOrTheTextForWhatIsWrong) {
  TempDir dir("exchange");
  fs::create_directories(dir / "real");
  put_link(dir / "via-link", dir / "real");
  put_file(dir / "a-file", "x");
  ExchangeFolders folders(
      dir / "exchange-folders.json",
      {{"linked", dir / "via-link"}, {"gone", dir / "gone"}, {"file", dir / "a-file"}});
  auto real = resolve_exchange_folder(folders, "linked");
  ASSERT_TRUE(real.ok()) << real.error();
  // The result is the link's target, not the stored link, so later path checks work on the real
  // folder.
  EXPECT_EQ(*real, fs::canonical(dir / "real"));
  EXPECT_EQ(resolve_exchange_folder(folders, "none").error(), "No exchange folder is set up.");
  EXPECT_EQ(resolve_exchange_folder(folders, "gone").error(),
            "The exchange folder " + (dir / "gone").string() + " is not there any more.");
  EXPECT_EQ(resolve_exchange_folder(folders, "file").error(),
            (dir / "a-file").string() + " is not a folder.");

  // exchange_get reports on the stored path as it stands.
  auto gone = exchange_folder_info(folders, "gone");
  ASSERT_TRUE(gone.ok());
  ASSERT_TRUE(gone->has_value());
  EXPECT_EQ((*gone)->path, (dir / "gone").string());
  EXPECT_FALSE((*gone)->available);
  // Two levels of result: an unknown id is a success without a value, while an id that breaks the
  // rules is an error.
  EXPECT_EQ(exchange_folder_info(folders, "none").value(), std::nullopt);
  EXPECT_EQ(exchange_folder_info(folders, "").error(), "invalid identity id");
}

// A picker scripted by the test: it counts its calls and answers as told.
struct ScriptedPicker {
  enum class Mode { Choose, Cancel, Drop, Later };
  Mode mode = Mode::Choose;
  fs::path folder;
  int shown = 0;
  std::function<void(PickedFolder)> pending;
  std::atomic<bool> asked{false};

  FolderPicker picker() {
    return [this](std::function<void(PickedFolder)> answer) {
      ++shown;
      if (mode == Mode::Choose) answer(folder);
      if (mode == Mode::Cancel) answer(std::nullopt);
      if (mode == Mode::Later) pending = std::move(answer);
      // Set last, after `pending` has been stored. The picker may run on another thread than the
      // test, and a test that has seen this flag may read `pending`.
      asked = true;
    };
  }
};

// Runs one pick to its end and flattens the layers of its result: no answer within 30 seconds
// becomes an error of its own, a failed pick gives its error, and a cancelled one is a success
// without a value.
Result<std::optional<ExchangeFolderInfo>> pick(async::Runtime &rt, ExchangeFolders &folders,
                                               const std::string &id, ScriptedPicker &script) {
  auto task = rt.spawn(pick_exchange_folder(folders, id, script.picker()));
  auto result = task.wait_for(std::chrono::seconds(30));
  if (!result) return make_error("the pick did not end");
  QUELT_TRY(picked, std::move(*result));
  return std::move(picked);
}

TEST(Pick, StoresTheRealFolderAndGetAnswersTheSame) {
  async::Runtime rt({.workers = 2, .blocking_threads = 1});
  TempDir dir("exchange");
  fs::create_directories(dir / "data" / "shared");
  put_link(dir / "shortcut", dir / "data" / "shared");
  // The test does not make this folder itself, yet the registry file is expected in it after the
  // first pick.
  auto folders = load_exchange_folders(dir / "appdata");
  ScriptedPicker script{.folder = dir / "shortcut"};

  auto picked = pick(rt, *folders, "id-1", script);
  ASSERT_TRUE(picked.ok()) << picked.error();
  ASSERT_TRUE(picked->has_value());
  // The picker answers with the link, but the real path is what gets stored, reported and written.
  // The link may later be removed or pointed elsewhere without changing the choice.
  const fs::path real = fs::canonical(dir / "data" / "shared");
  EXPECT_EQ((*picked)->name, "shared");
  EXPECT_EQ((*picked)->path, real.string());
  EXPECT_TRUE((*picked)->available);
  auto got = exchange_folder_info(*folders, "id-1");
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->name, (*picked)->name);
  EXPECT_EQ((*got)->path, (*picked)->path);
  EXPECT_EQ(file_text(dir / "appdata" / "exchange-folders.json"),
            "{\n  \"id-1\": \"" + real.string() + "\"\n}");

  // A second pick for the same id replaces the folder; the root has no name.
  script.folder = "/";
  auto root = pick(rt, *folders, "id-1", script);
  ASSERT_TRUE(root.ok() && root->has_value());
  EXPECT_EQ((*root)->name, "");
  EXPECT_EQ(folders->lookup("id-1"), fs::path("/"));
}

TEST(Pick, CancelDropAndBadInputLeaveTheRegistryAsItWas) {
  async::Runtime rt({.workers = 2, .blocking_threads = 1});
  TempDir dir("exchange");
  fs::create_directories(dir / "kept");
  // The entry is handed over in memory and no file is written for it. That lets the last check of
  // the test tell from the missing file that no save took place.
  ExchangeFolders folders(dir / "exchange-folders.json", {{"id", dir / "kept"}});
  ScriptedPicker script;

  script.mode = ScriptedPicker::Mode::Cancel;
  auto cancelled = pick(rt, folders, "id", script);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, std::nullopt);

  script.mode = ScriptedPicker::Mode::Drop;
  // A callback dropped without an answer is an error and not a cancel. If the pick did not notice
  // the drop, it would wait until the time limit.
  EXPECT_EQ(pick(rt, folders, "id", script).error(), "channel closed");

  script.mode = ScriptedPicker::Mode::Choose;
  script.folder = dir / "missing";
  EXPECT_EQ(pick(rt, folders, "id", script).error(), "No such file or directory (os error 2)");

  // Cancel, drop and the missing folder each opened the picker once. The count is compared again
  // after the bad ids, which have to be refused before a picker is shown.
  EXPECT_EQ(script.shown, 3);
  auto without =
      rt.spawn(pick_exchange_folder(folders, "id", nullptr)).wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(without.has_value());
  ASSERT_TRUE(without->ok());
  // Three layers: the wait ended in time, the task ran through, and the pick inside it failed. A
  // null picker gives the same error as a dropped answer.
  EXPECT_EQ(without->value().error(), "channel closed") << "no picker at all";
  const std::vector<std::string> bad_ids = {"", std::string(201, 'a'), "a\tb", "a\x7F",
                                            "a\xC2\x85"};
  for (const auto &id : bad_ids)
    EXPECT_EQ(pick(rt, folders, id, script).error(), "invalid identity id");
  EXPECT_EQ(script.shown, 3) << "no picker for a bad id";

  // A folder whose real path is not UTF-8 cannot be written into the file.
  fs::path odd = dir / "bad\xFFname";
  fs::create_directories(odd);
  script.folder = odd;
  auto refused = pick(rt, folders, "id", script);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("is not valid UTF-8"), std::string::npos) << refused.error();

  EXPECT_EQ(folders.lookup("id"), dir / "kept");
  EXPECT_FALSE(fs::exists(dir / "exchange-folders.json")) << "nothing was saved";
}

TEST(Pick, WaitsForALateAnswerWithoutHoldingTheRegistry) {
  async::Runtime rt({.workers = 2, .blocking_threads = 1});
  TempDir dir("exchange");
  fs::create_directories(dir / "later");
  auto folders = load_exchange_folders(dir.path());
  ScriptedPicker script{.mode = ScriptedPicker::Mode::Later};
  // The task has to stay unfinished until the callback is called, so the test keeps the task and
  // does not go through pick(), which would wait for its end.
  auto task = rt.spawn(pick_exchange_folder(*folders, "id", script.picker()));
  // While the picker is open, the registry answers and saves.
  testing_support::eventually([&] { return script.asked.load(); }, std::chrono::seconds(30));
  ASSERT_TRUE(script.pending);
  // If the pick held the registry's lock while the picker is open, this save would hang.
  ASSERT_TRUE(folders->save("other", fs::path("/o")).ok());
  EXPECT_FALSE(task.done());
  script.pending(dir / "later");
  // Lets go of the test's copy of the callback, so that nothing it holds lives on until the script
  // is destroyed.
  script.pending = nullptr;
  auto result = task.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(folders->lookup("id"), fs::canonical(dir / "later"));
  // The entry saved during the wait is still there: the pick adds to the registry as it is when
  // the answer comes, not to a copy taken when the picker opened.
  EXPECT_EQ(folders->lookup("other"), fs::path("/o"));
}

}  // namespace
}  // namespace quelt::files
