// Reading records from a file's text: the same messages as for parsed values, each followed
// by " at line <l> column <c>" where reading stopped; repeated keys are refused.
#include <gtest/gtest.h>

#include <regex>

#include "base/json_document.hpp"
#include "base/json_record.hpp"
#include "files/records.hpp"
#include "net/records.hpp"

namespace quelt {
namespace {

using namespace net;
using namespace files;

// Checks which JSON texts the readers accept, which they refuse and in what words, down to the
// line and column where reading stopped. The record tests mostly go through text_error, which
// turns a read into one string: the error, or "(read)" on success, so a text accepted by mistake
// shows up as a plain mismatch. The document tests call parse_json_document directly and look at
// number kinds, byte offsets and nesting; the last test reads a map from ids to paths. Columns
// count bytes, so changing a text means recounting its expected position.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json_io::read_text_as<T>(text);
  return r.ok() ? std::string("(read)") : r.error();
}

TEST(RecordFromText, MessagesEndWithWhereReadingStopped) {
  struct Case {
    // Both members are views of string literals, which outlive the loop; a text put together at
    // run time would need an owning string here.
    std::string_view text, error;
  };
  // The column is that of the last byte consumed. In the first text the colon after "port" is at
  // column 19 and "443" fills 20 to 24, so the refused scalar reports 24. An array is refused
  // before its bracket is consumed, which leaves the colon's column 8.
  const Case cases[] = {
      // After a wrong scalar.
      {R"({"host":"a","port":"443","tls":true})",
       R"(invalid type: string "443", expected u16 at line 1 column 24)"},
      {R"({"host":"a","port":70000,"tls":true})",
       "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      // Before a wrong array or object.
      {R"({"host":["a"],"port":1,"tls":true})",
       "invalid type: sequence, expected a string at line 1 column 8"},
      // After the closing brace or bracket of the record.
      {"{\n  \"port\": 443,\n  \"tls\": true\n}", "missing field `host` at line 4 column 1"},
      {R"(["h",443])",
       "invalid length 2, expected struct ConnectRequest with 3 elements at line 1 column 9"},
      {R"(["h",443,true,null])",
       "invalid length 4, expected fewer elements in array at line 1 column 19"},
      // After the repeated key, before its value is looked at.
      {R"({"host":"a","host":5})", "duplicate field `host` at line 1 column 18"},
      {"\"x\"", R"(invalid type: string "x", expected struct ConnectRequest at line 1 column 3)"},
      // Syntax errors carry the position too.
      {R"({"host":"a",)", "(syntax)"},
      {"", "(syntax)"},
      {R"({"host":"a"} x)", "(syntax)"},
  };
  for (const auto &c : cases) {
    std::string error = text_error<ConnectRequest>(c.text);
    // "(syntax)" is a marker of this table, not a message: for these texts the wording is left
    // open and just the shape of the ending is checked.
    if (c.error == "(syntax)") {
      EXPECT_TRUE(std::regex_search(error, std::regex(" at line \\d+ column \\d+$"))) << error;
      // The JSON library's own exception prefix must not reach the caller.
      EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

TEST(RecordFromText, SameRecordAsFromAValue) {
  // The list form fills the fields by position, and whitespace around the value, a final newline
  // included, does not count as trailing characters.
  auto r = json_io::read_text_as<ConnectRequest>(" [\"h\", 25, false] \n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->host, "h");
  EXPECT_EQ(r->port, 25);
}

TEST(RecordFromText, PositionsCountAByteOrderMark) {
  // The mark adds its three bytes to the column: `true` ends at byte 23 of the object, so 26 is
  // reported.
  EXPECT_EQ(text_error<ConnectRequest>("\xEF\xBB\xBF{\"host\":\"a\",\"port\":true,\"tls\":true}"),
            "invalid type: boolean `true`, expected u16 at line 1 column 26");
}

TEST(RecordFromText, RepeatedKeyIsRefusedOnlyForFields) {
  // A repeated foreign key is skipped like any foreign key.
  EXPECT_EQ(text_error<FileHeader>(R"({"x":1,"x":2,"identityId":"i","path":"p"})"), "(read)");
  EXPECT_EQ(text_error<FileHeader>("{\"identityId\":\"i\",\n\"path\":\"p\",\n  \"path\":\"q\"}"),
            "duplicate field `path` at line 3 column 8");
}

TEST(JsonDocument, RefusesDeepNesting) {
  // 127 levels are read, the 128th is refused where it opens; far deeper texts are refused the
  // same way, without reading on.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json_io::parse_json_document(deep).ok());
  auto r = json_io::parse_json_document("[" + deep + "]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // The same column as for 128 levels shows that the depth alone stops the parser, however much
  // text follows.
  auto far = json_io::parse_json_document(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonDocument, SyntaxFaultsNameTheFaultAndWhereItShowed) {
  struct Case {
    std::string_view text, error;
  };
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
    // The assertion leaves the test at the first text that is accepted, so the error is read from
    // failed results alone.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A byte order mark is passed over unless the reader refuses it.
  EXPECT_TRUE(json_io::parse_json_document("\xEF\xBB\xBF{}").ok());
  EXPECT_EQ(json_io::parse_json_document("\xEF\xBB\xBF{}", json_io::ByteOrderMark::Refuse).error(),
            "expected value at line 1 column 1");
}

TEST(JsonDocument, IntegersStayApartFromFractionsAndExponents) {
  // The first two numbers lie on either side of the unsigned 64-bit limit, 2^64 - 1, and the third
  // is the lowest signed 64-bit value.
  auto doc = json_io::parse_json_document(
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -0, 1.0, 1e2, "
      "\"\\u00e9\"]");
  ASSERT_TRUE(doc.ok()) << doc.error();
  json_io::JsonView list(doc->root(), *doc);
  using json_io::JsonKind;
  EXPECT_EQ(list.item(0).kind(), JsonKind::Integer);
  EXPECT_EQ(list.item(0).unsigned_value(), 18446744073709551615ull);
  // One past the limit does not wrap or fail: the number is kept as a Float.
  EXPECT_EQ(list.item(1).kind(), JsonKind::Float);
  EXPECT_EQ(list.item(2).kind(), JsonKind::Integer);
  EXPECT_EQ(list.item(2).signed_value(), INT64_MIN);
  EXPECT_EQ(list.item(3).kind(), JsonKind::Integer);
  // Minus zero stays an Integer but loses its sign, so negative() cannot tell it from 0.
  EXPECT_FALSE(list.item(3).negative());
  // The spelling decides the kind, not the value: 1.0 and 1e2 are whole numbers and still count as
  // Float.
  EXPECT_EQ(list.item(4).kind(), JsonKind::Float);
  EXPECT_EQ(list.item(5).kind(), JsonKind::Float);
  EXPECT_EQ(list.item(6).string(), "\xC3\xA9");
}

TEST(JsonDocument, KeepsMembersInTextOrderWithTheirPositions) {
  auto doc = json_io::parse_json_document("{\"b\": [1, \"x\\\"y\"],\n \"a\": {}, \"b\": -2.5e0}");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const auto &root = doc->root();
  ASSERT_EQ(root.members.size(), 3u);
  // The parser keeps both members named "b". What a repeat means is settled by the reader: a
  // record refuses a repeated field, the folder registry takes the later one.
  EXPECT_EQ(root.members[0].key, "b");
  EXPECT_EQ(root.members[2].key, "b");
  const auto &array = root.members[0].value;
  // Offsets count from 0 and the end is exclusive: the opening bracket is byte 6 and the closing
  // one byte 16, so the array ends at 17.
  EXPECT_EQ(array.begin, 6u);
  EXPECT_EQ(array.end, 17u);
  // The scalar is the decoded text of three characters, while its offsets cover the raw spelling
  // with quotes and backslash, bytes 10 to 15.
  EXPECT_EQ(array.items[1].scalar, "x\"y");
  EXPECT_EQ(array.items[1].end, 16u);
  EXPECT_EQ(root.members[2].value.end, 40u);
  EXPECT_EQ(doc->position(root.members[1].key_end).line, 2u);
  EXPECT_EQ(doc->position(root.members[1].key_end).column, 4u);
}

TEST(ExchangeFolderRegistryReader, ReadsIdsToPaths) {
  auto r = read_exchange_folder_registry(R"({"id1":"/a","id2":"/b","id1":"/c"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at("id1"), "/c");  // the later member wins
  EXPECT_EQ(r->at("id2"), "/b");
  EXPECT_TRUE(read_exchange_folder_registry("{}")->empty());

  EXPECT_EQ(read_exchange_folder_registry(R"({"id1": 5})").error(),
            "invalid type: integer `5`, expected path string at line 1 column 9");
  // The list is refused before its bracket is consumed, and as nothing precedes it the column is
  // 0.
  EXPECT_EQ(read_exchange_folder_registry("[\"/a\"]").error(),
            "invalid type: sequence, expected a map at line 1 column 0");
  auto broken = read_exchange_folder_registry("{\"id1\": \"/a\"");
  ASSERT_FALSE(broken.ok());
  // The text breaks off after 12 bytes. Just the position is compared, so the wording of this
  // message may change freely.
  EXPECT_TRUE(broken.error().ends_with(" at line 1 column 12")) << broken.error();
}

}  // namespace
}  // namespace quelt
