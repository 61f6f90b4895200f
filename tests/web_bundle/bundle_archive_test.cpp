/*
 * Tests how a downloaded archive is turned into files, from the rules for a single entry name up
 * to whole archives. Most tests build a zip with write_zip in a temporary folder, unpack it into a
 * subfolder and look at the files or the error text. Raw entry names are read separately, because
 * a name can contain a NUL byte that has to be seen before it is judged. The fixture writer stores
 * such a byte wherever a name contains \x01.
 */
#include "web_bundle/bundle_archive.hpp"

#include <gtest/gtest.h>

#include "tests/web_bundle/zip_fixture.hpp"

namespace quelt::web_bundle {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

TEST(EntryNames, Rules) {
  // There are two kinds of refusal. Absolute paths, drive prefixes, NUL bytes and names that climb
  // above the root "leave the bundle". Names such as a/../b would stay inside but are still "not a
  // plain path". An inner "." or doubled slash is simply dropped. Only a single letter before the
  // colon counts as a drive, so ab:c/d passes and a:b/c does not.
  struct Case {
    std::string raw;
    std::string result;  // the joined path, or the error text
  } cases[] = {
      {"index.html", "index.html"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a\\b", "a/b"},
      {"dir/", "dir"},
      {"../x", "web bundle entry ../x leaves the bundle"},
      {"a/../../x", "web bundle entry a/../../x leaves the bundle"},
      {"/x", "web bundle entry /x leaves the bundle"},
      {"//x", "web bundle entry //x leaves the bundle"},
      {"\\x", "web bundle entry \\x leaves the bundle"},
      {"C:x", "web bundle entry C:x leaves the bundle"},
      {"z:/x", "web bundle entry z:/x leaves the bundle"},
      {std::string("a\0b", 3), "web bundle entry a b leaves the bundle"},
      {"a/../b", "web bundle entry a/../b is not a plain path"},
      {"./a", "web bundle entry ./a is not a plain path"},
      {"ab:c/d", "ab:c/d"},
      {"a:b/c", "web bundle entry a:b/c leaves the bundle"},
  };
  for (const auto &c : cases) {
    // The check works on the raw name, while the error text uses this printable copy with each NUL
    // replaced by a space.
    std::string shown = c.raw;
    for (auto &ch : shown)
      if (ch == '\0') ch = ' ';
    auto r = check_entry_name(c.raw, shown);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.result) << shown;
  }
}

TEST(Unpack, FilesFoldersAndSeparators) {
  TempDir dir;
  // An entry lists name, content, Unix mode, compression method and encryption. The last one has
  // the symlink mode 0120777, but its trailing slash makes it a plain folder.
  ASSERT_TRUE(write_zip(dir / "b.zip", {{"index.html", "INDEX"},
                                        {"empty/", ""},
                                        {"deep/er/file.js", "JS", 0, ZIP_CM_STORE},
                                        {"a\\b", "BACK"},
                                        {"x//y", "DOUBLE"},
                                        {"link-named-dir/", "", 0120777}}));
  ASSERT_TRUE(unpack_bundle(dir / "b.zip", dir / "out").ok());
  EXPECT_EQ(read_text(dir / "out/index.html"), "INDEX");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out/empty"));
  EXPECT_EQ(read_text(dir / "out/deep/er/file.js"), "JS");
  EXPECT_EQ(read_text(dir / "out/a/b"), "BACK");
  EXPECT_EQ(read_text(dir / "out/x/y"), "DOUBLE");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out/link-named-dir"));
}

TEST(Unpack, Rejections) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {{{"ok.txt", "1"}, {"../evil", "x"}}, "web bundle entry ../evil leaves the bundle"},
      {{{"/abs", "x"}}, "web bundle entry /abs leaves the bundle"},
      {{{"\\abs", "x"}}, "web bundle entry \\abs leaves the bundle"},
      {{{"C:evil", "x"}}, "web bundle entry C:evil leaves the bundle"},
      {{{"a\x01.txt", "x"}}, "web bundle entry a .txt leaves the bundle"},
      {{{"a/../b", "x"}}, "web bundle entry a/../b is not a plain path"},
      {{{"./a", "x"}}, "web bundle entry ./a is not a plain path"},
      {{{"link", "index.html", 0120777}}, "web bundle entry link is a symlink"},
      {{{"bz", "x", 0, ZIP_CM_BZIP2}},
       "web bundle entry bz uses a compression method other than stored or deflate"},
      {{{"secret", "x", 0, ZIP_CM_DEFLATE, true}}, "web bundle entry secret is encrypted"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    // Depending on how libzip was built, it may lack bzip2 or encryption. Such a case is reported
    // as a failure, and the loop goes on with the remaining ones.
    if (!write_zip(dir / "b.zip", c.entries)) {
      ADD_FAILURE() << "libzip could not build the fixture for: " << c.error;
      continue;
    }
    auto s = unpack_bundle(dir / "b.zip", dir / "out");
    ASSERT_FALSE(s.ok()) << c.error;
    EXPECT_EQ(s.error(), c.error);
    // This is where "../evil" would land when resolved from the out folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
  }
}

// The name matches the rejected symlink above, but the mode 0100644 marks a regular file. This
// shows that the mode decides and not the name.
TEST(Unpack, PlainFileWithTheSameNameAsASymlinkCase) {
  TempDir dir;
  ASSERT_TRUE(write_zip(dir / "b.zip", {{"link", "TEXT", 0100644}}));
  ASSERT_TRUE(unpack_bundle(dir / "b.zip", dir / "out").ok());
  EXPECT_EQ(read_text(dir / "out/link"), "TEXT");
}

TEST(Unpack, CorruptDataAndNonZip) {
  TempDir dir;
  // Stored without compression, so the run of letters appears as it is in the archive and the
  // search below can find it.
  ASSERT_TRUE(write_zip(dir / "b.zip", {{"f.txt", std::string(1000, 'a'), 0, ZIP_CM_STORE}}));
  std::string bytes = read_text(dir / "b.zip");
  // The length stays the same, so only the checksum can reveal the change.
  bytes[bytes.find(std::string(100, 'a')) + 10] = 'b';  // breaks the CRC-32
  testing::write_text(dir / "bad.zip", bytes);
  auto crc = unpack_bundle(dir / "bad.zip", dir / "out");
  EXPECT_FALSE(crc.ok());
  EXPECT_NE(crc.error().find("CRC"), std::string::npos) << crc.error();

  testing::write_text(dir / "not.zip", "plain text, no archive");
  EXPECT_FALSE(unpack_bundle(dir / "not.zip", dir / "out2").ok());
}

TEST(RawNames, KeepNulBytesInDirectoryOrder) {
  TempDir dir;
  ASSERT_TRUE(write_zip(dir / "b.zip", {{"first", "1"}, {"x\x01y", "2"}, {"z/", ""}}));
  auto names = read_raw_entry_names(dir / "b.zip");
  ASSERT_TRUE(names.ok()) << names.error();
  // The explicit length 3 is needed because a string built from the literal alone would end at the
  // NUL. The folder name keeps its trailing slash, as no name rules are applied here.
  EXPECT_EQ(*names, (std::vector<std::string>{"first", std::string("x\0y", 3), "z/"}));
}

}  // namespace
}  // namespace quelt::web_bundle

namespace quelt::web_bundle {
namespace {

TEST(RawNames, Zip64Directory) {
  // More than 65,535 entries make the archive use the ZIP64 end of central directory.
  testing::TempDir dir;
  std::vector<testing::ZipEntry> entries;
  for (int i = 0; i < 65600; ++i) entries.push_back({"f" + std::to_string(i), "", 0, ZIP_CM_STORE});
  ASSERT_TRUE(testing::write_zip(dir / "big.zip", entries));
  // Confirms that the fixture really contains a ZIP64 end record, marked by PK 06 06. Without it
  // the test could pass while reading only the classic directory, whose 16-bit count cannot hold
  // 65600.
  ASSERT_NE(testing::read_text(dir / "big.zip").find(std::string("PK\x06\x06", 4)),
            std::string::npos);
  auto names = read_raw_entry_names(dir / "big.zip");
  ASSERT_TRUE(names.ok()) << names.error();
  ASSERT_EQ(names->size(), 65600u);
  EXPECT_EQ(names->front(), "f0");
  // Together with the exact count, the first and last names show that the whole directory was read
  // in order.
  EXPECT_EQ(names->back(), "f65599");
}

}  // namespace
}  // namespace quelt::web_bundle
