/*
 * Checks how JSON text becomes typed write records, and the exact message when it can't. Single
 * writes go through read_write, which parses the text and hands the root to parse_store_write;
 * lists go to parse_store_writes directly. The document has to outlive the record read from it, so
 * each test holds on to both. The last test covers the helper that builds SQL placeholder lists.
 */
#include <gtest/gtest.h>

#include "store/store_writes.hpp"

namespace quelt::store {
namespace {

using namespace frame;

// Reads one write from JSON text; the document is kept alive alongside the record.
struct Parsed {
  // Declared before write so that it is destroyed after it, as members go in reverse order.
  std::unique_ptr<RequestJsonDoc> doc;
  // Starts as an error only to give the member a value; read_write replaces it.
  Result<Write> write = make_error("");
};
Parsed read_write(std::string_view text) {
  Parsed p;
  // The text must be valid JSON, since the parse result is unwrapped unchecked. Returning Parsed
  // moves only the pointer, so the document stays at the same address.
  p.doc = RequestJsonDoc::parse(text).value();
  p.write = parse_store_write(p.doc->root());
  return p;
}

TEST(WriteReader, Messages) {
  // Writes come as objects with keys in any order, or as arrays with the op first and the fields
  // by position. The op isn't counted in array lengths: ["setMeta","k"] has length 1 where 2 are
  // expected. The integer limits are tested at their edges: -9223372036854775808 fits an i64,
  // 9223372036854775808 is one too many, and 18446744073709551615 is accepted as an offset.
  struct Case {
    const char *json;
    const char *error;  // empty: accepted
  } cases[] = {
      {R"({"op":"setMeta","key":"k","value":"v"})", ""},
      {R"({"key":"k","value":"v","op":"setMeta"})", ""},
      {R"({"op":"deleteContent","hash":"h","refCount":3})", ""},  // extra key ignored
      {R"({"key":"k"})", "missing field `op`"},
      {R"({"op":"SetMeta","key":"k","value":"v"})",
       "unknown variant `SetMeta`, expected one of `setMeta`, `insertEntry`, `updateEntryMeta`, "
       "`putContent`, `updateContentRef`, `deleteContent`"},
      {R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"op":"setMeta","value":"v"})", "missing field `key`"},
      {R"({"op":"setMeta","key":1,"value":"v"})", "invalid type: integer `1`, expected a string"},
      // A conversion error wins over a missing field.
      {R"({"op":"insertEntry","id":"a","metaJson":"{}","offset":0,"length":0,"contentHash":"h","docId":"d","entryType":"t","receiptOrder":"5"})",
       "invalid type: string \"5\", expected i64"},
      {R"({"op":"insertEntry","id":"a","metaJson":"{}","offset":-1,"length":0,"contentHash":"h","docId":"d","entryType":"t","createdAt":1,"receiptOrder":5})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"op":"updateEntryMeta","id":"a","metaJson":"{}","receiptOrder":2.5})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"op":"updateEntryMeta","id":"a","metaJson":"{}","receiptOrder":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"updateContentRef","hash":"h","refCount":-9223372036854775808})", ""},
      {R"({"op":"putContent","hash":"h","offset":18446744073709551615,"length":1,"refCount":1})",
       ""},
      {R"(["setMeta","k","v"])", ""},
      {R"([])", "missing field `op`"},
      {R"(["setMeta","k"])", "invalid length 1, expected 2 values for `setMeta`"},
      {R"(["deleteContent",1])", "invalid type: integer `1`, expected a string"},
      {R"("setMeta")", "invalid type: string \"setMeta\", expected a write record"},
  };
  for (const Case &c : cases) {
    auto parsed = read_write(c.json);
    auto &w = parsed.write;
    if (*c.error == '\0') {
      EXPECT_TRUE(w.ok()) << c.json << ": " << (w.ok() ? "" : w.error());
    } else {
      // Stops the test here on a wrongly accepted case, because the next line reads the error.
      ASSERT_FALSE(w.ok()) << c.json;
      EXPECT_EQ(w.error(), c.error) << c.json;
    }
  }
}

TEST(WriteReader, FieldsLandInDeclarationOrder) {
  // The keys are in reverse order and the values all differ, so a field filled by position or
  // swapped with another shows up below.
  auto parsed = read_write(
      R"({"receiptOrder":-4,"createdAt":1.5,"entryType":"t","docId":"d","contentHash":"h","length":3,"offset":2,"metaJson":"m","id":"i","op":"insertEntry"})");
  auto &w = parsed.write;
  ASSERT_TRUE(w.ok()) << w.error();
  const auto &e = std::get<InsertEntry>(*w);
  EXPECT_EQ(e.id, "i");
  EXPECT_EQ(e.meta_json, "m");
  EXPECT_EQ(e.offset, 2u);
  EXPECT_EQ(e.length, 3u);
  EXPECT_EQ(e.content_hash, "h");
  EXPECT_EQ(e.doc_id, "d");
  EXPECT_EQ(e.entry_type, "t");
  // 1.5 has an exact binary form, so plain equality works.
  EXPECT_EQ(e.created_at, 1.5);
  EXPECT_EQ(e.receipt_order, -4);
}

TEST(WriteReader, ListStopsAtFirstBadElement) {
  auto doc =
      RequestJsonDoc::parse(
          R"([{"op":"setMeta","key":"a","value":"1"},{"op":"deleteContent","hash":"h"},{"key":"x"}])")
          .value();
  // Two valid writes come before the bad one, yet the whole list fails, with the same message a
  // single write would give and no index.
  auto r = parse_store_writes(doc->root());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `op`");
  for (const char *bad : {"{}", "null"}) {
    auto bad_doc = RequestJsonDoc::parse(bad).value();
    auto b = parse_store_writes(bad_doc->root());
    ASSERT_FALSE(b.ok());
    // Only the part of the message common to both inputs is checked.
    EXPECT_NE(b.error().find("expected a sequence"), std::string::npos) << b.error();
  }
}

TEST(WriteReader, Placeholders) {
  EXPECT_EQ(sql_placeholders(1), "?");
  EXPECT_EQ(sql_placeholders(3), "?,?,?");
  // 500 question marks and 499 commas make 999 characters, with no trailing comma.
  EXPECT_EQ(sql_placeholders(500).size(), 999u);
}

}  // namespace
}  // namespace quelt::store
