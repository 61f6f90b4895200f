// Reading JSON text as a document: the depth limit, syntax faults named with where they
// showed, numbers kept apart by form, and members in text order with their positions.
#include "base/json_document.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/json_view.hpp"

namespace quelt {
namespace {

TEST(JsonDocument, RefusesDeepNesting) {
  // 127 levels are read, the 128th is refused where it opens; far deeper texts are refused the
  // same way, without reading on.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json_io::parse_json_document(deep).ok());
  // The added bracket pushes the innermost opening one to place 128, which is the column reported.
  auto r = json_io::parse_json_document("[" + deep + "]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  auto far = json_io::parse_json_document(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonDocument, SyntaxFaultsNameTheFaultAndWhereItShowed) {
  struct Case {
    std::string_view text, error;
  };
  // Columns count from 1: in "[1,]" the closing bracket is the fourth character. Text that ends
  // early reports the last column read, so "tru" gives 3 and empty text gives 0. A line break
  // moves to column 0 of the next line, which is where a raw one inside a string is reported.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"01", "invalid number at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
  };
  for (const auto &c : cases) {
    auto r = json_io::parse_json_document(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A byte order mark is passed over unless the reader refuses it.
  EXPECT_TRUE(json_io::parse_json_document("\xEF\xBB\xBF{}").ok());
  // When refused, the mark is treated as the start of a value, so the fault shows at column 1.
  EXPECT_EQ(json_io::parse_json_document("\xEF\xBB\xBF{}", json_io::ByteOrderMark::Refuse).error(),
            "expected value at line 1 column 1");
}

TEST(JsonDocument, IntegersStayApartFromFractionsAndExponents) {
  auto doc = json_io::parse_json_document(
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -0, 1.0, 1e2, "
      "\"\\u00e9\"]");
  ASSERT_TRUE(doc.ok()) << doc.error();
  json_io::JsonView list(doc->root(), *doc);
  using json_io::JsonKind;
  EXPECT_EQ(list.item(0).kind(), JsonKind::Integer);
  // This is the largest unsigned 64-bit integer. The next item is one greater and becomes a Float
  // instead of wrapping to 0.
  EXPECT_EQ(list.item(0).unsigned_value(), 18446744073709551615ull);
  EXPECT_EQ(list.item(1).kind(), JsonKind::Float);
  EXPECT_EQ(list.item(2).kind(), JsonKind::Integer);
  EXPECT_EQ(list.item(2).signed_value(), INT64_MIN);
  EXPECT_EQ(list.item(3).kind(), JsonKind::Integer);
  // An integer has no negative zero, so "-0" keeps its Integer kind but loses its sign.
  EXPECT_FALSE(list.item(3).negative());
  // 1.0 and 1e2 are whole numbers, yet the fraction or exponent in the text makes them Float.
  EXPECT_EQ(list.item(4).kind(), JsonKind::Float);
  EXPECT_EQ(list.item(5).kind(), JsonKind::Float);
  EXPECT_EQ(list.item(6).string(), "\xC3\xA9");
}

TEST(JsonDocument, KeepsMembersInTextOrderWithTheirPositions) {
  auto doc = json_io::parse_json_document("{\"b\": [1, \"x\\\"y\"],\n \"a\": {}, \"b\": -2.5e0}");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const auto &root = doc->root();
  // The repeated key "b" is kept twice, as members 0 and 2, rather than the later one replacing
  // the earlier.
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "b");
  EXPECT_EQ(root.members[2].key, "b");
  const auto &array = root.members[0].value;
  // Positions are offsets from 0 into the whole text, and `end` is one past the last character:
  // the array opens at 6 and its closing bracket is at 16, so it ends at 17.
  EXPECT_EQ(array.begin, 6u);
  EXPECT_EQ(array.end, 17u);
  // The scalar is the decoded text of three characters, while positions measure the source: the
  // quoted form with its backslash fills offsets 10 to 15, so it ends at 16.
  EXPECT_EQ(array.items[1].scalar, "x\"y");
  EXPECT_EQ(array.items[1].end, 16u);
  EXPECT_EQ(root.members[2].value.end, 40u);
  EXPECT_EQ(doc->position(root.members[1].key_end).line, 2u);
  // On the second line come a space, the opening quote, the letter and the closing quote, which
  // makes column 4.
  EXPECT_EQ(doc->position(root.members[1].key_end).column, 4u);
}

}  // namespace
}  // namespace quelt
