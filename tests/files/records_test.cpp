// The files records: reading headers and regions from parsed values and from text, the
// exchange-folder registry file, and writing folder infos and entries in declared order.
#include "files/records.hpp"

#include <gtest/gtest.h>

#include "tests/support/records.hpp"

namespace quelt {
namespace {

using namespace files;
using namespace testing_support;

// Integers, fractions and exponent forms all come out as doubles, with no range check: x may be
// -1, and 1e2 reads as 100.0.
TEST(RegionReader, AcceptsAnyNumber) {
  auto r = record_from<Region>(R"({"x":-1,"y":0.5,"width":1e2,"height":3})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->x, -1.0);
  EXPECT_EQ(r->y, 0.5);
  EXPECT_EQ(r->width, 100.0);
  EXPECT_EQ(r->height, 3.0);
  // A sequence fills the fields by position, so its length must be exactly four.
  EXPECT_TRUE(record_from<Region>("[1,2,3,4]").ok());
  EXPECT_EQ(record_error<Region>(R"({"x":null,"y":0,"width":1,"height":1})"),
            "invalid type: null, expected f64");
  EXPECT_EQ(record_error<Region>("[1,2,3]"),
            "invalid length 3, expected struct Region with 4 elements");
}

TEST(FileHeaderReader, BothFieldsRequired) {
  auto r = record_from<FileHeader>(R"({"identityId":"i","path":"a/b"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->identity_id, "i");
  // Keys match by exact case: "identityid" counts as a foreign key and is skipped, which leaves
  // `identityId` missing.
  EXPECT_EQ(record_error<FileHeader>(R"({"identityid":"i","path":"a"})"),
            "missing field `identityId`");
  EXPECT_EQ(record_error<FileHeader>(R"(["i"])"),
            "invalid length 1, expected struct FileHeader with 2 elements");
}

TEST(RecordFromText, RepeatedKeyIsRefusedOnlyForFields) {
  // A repeated foreign key is skipped like any foreign key.
  EXPECT_EQ(text_error<FileHeader>(R"({"x":1,"x":2,"identityId":"i","path":"p"})"), "(read)");
  EXPECT_EQ(text_error<FileHeader>("{\"identityId\":\"i\",\n\"path\":\"p\",\n  \"path\":\"q\"}"),
            "duplicate field `path` at line 3 column 8");
}

TEST(ExchangeFolderRegistryReader, ReadsIdsToPaths) {
  // Unlike a record's fields, a repeated id is no error here: three members leave two entries.
  auto r = read_exchange_folder_registry(R"({"id1":"/a","id2":"/b","id1":"/c"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at("id1"), "/c");  // the later member wins
  EXPECT_EQ(r->at("id2"), "/b");
  EXPECT_TRUE(read_exchange_folder_registry("{}")->empty());

  // Column 9 is the digit 5 itself, the ninth character of the text.
  EXPECT_EQ(read_exchange_folder_registry(R"({"id1": 5})").error(),
            "invalid type: integer `5`, expected path string at line 1 column 9");
  // A wrong outermost type is reported before any character is counted, hence column 0.
  EXPECT_EQ(read_exchange_folder_registry("[\"/a\"]").error(),
            "invalid type: sequence, expected a map at line 1 column 0");
  auto broken = read_exchange_folder_registry("{\"id1\": \"/a\"");
  ASSERT_FALSE(broken.ok());
  // The text breaks off after its twelfth character; only the position is pinned, not the wording.
  EXPECT_TRUE(broken.error().ends_with(" at line 1 column 12")) << broken.error();
}

TEST(RecordWriters, KeyOrderAndAbsentMembers) {
  // Compared as text because order matters: sorted keys would put "available" and "byQuelt" first.
  const WrittenCase cases[] = {
      {compact(ExchangeFolderInfo{"Docs", "/home/u/Docs", true}),
       R"({"name":"Docs","path":"/home/u/Docs","available":true})"},
      {compact(ExchangeEntry{"a/b.txt", 12, 1714000000000, false}),
       R"({"path":"a/b.txt","size":12,"modifiedMs":1714000000000,"byQuelt":false})"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace quelt
