/*
 * Checks the functions that read one typed value out of parsed JSON and word the error when the
 * value has another shape. The main test is a table: a row's input is parsed and passed through
 * its reader, and the outcome is compared as one string, so values and errors share a column. The
 * remaining tests cover what that form doesn't reach: a string with characters to escape, a signed
 * integer built in code, readers wrapped for null or for lists, and the text form of doubles.
 */
#include "base/json_kinds.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quelt::json_io {
namespace {

using nlohmann::json;

// Reads a value parsed from `text` (no positions) and gives the value's JSON or "!<error>".
using Reader = std::function<std::string(const JsonView &)>;

// The function to test is a template argument, so functions with different result types can all be
// stored as one `Reader` type.
template <auto Read>
Reader reader() {
  return [](const JsonView &v) -> std::string {
    auto r = Read(v);
    // No JSON text starts with "!", so an error can't be mistaken for a value.
    if (!r) return "!" + r.error();
    if constexpr (std::is_same_v<read_value_t<decltype(r)>, std::filesystem::path>) {
      return json(r->string()).dump();
    } else {
      // Writing the value out normalises it: `3` read as f64 becomes `3.0`, and object keys come
      // out sorted, so `{"b":"2","a":"1"}` is expected as `{"a":"1","b":"2"}`.
      return json(*r).dump();
    }
  };
}

struct KindCase {
  const char *kind;
  Reader read;
  std::string_view input;
  std::string_view expected;
};

// A wrong kind of value is an "invalid type", the right kind out of range an "invalid value". For
// u16, `70000` is an integer above 65535 and gets the second, while `443.0` gets the first
// although it is whole. A float is named by its value, not as written: `4e2` is reported as
// `400.0`.
TEST(JsonKinds, ReadOrNameWhatWasFound) {
  const KindCase cases[] = {
      {"text", reader<read_text>(), R"("héllo")", R"("héllo")"},
      {"text", reader<read_text>(), "5", "!invalid type: integer `5`, expected a string"},
      {"text", reader<read_text>(), "null", "!invalid type: null, expected a string"},
      {"flag", reader<read_flag>(), "false", "false"},
      {"flag", reader<read_flag>(), R"("true")",
       R"(!invalid type: string "true", expected a boolean)"},
      {"flag", reader<read_flag>(), "1", "!invalid type: integer `1`, expected a boolean"},
      {"u16", reader<read_u16>(), "65535", "65535"},
      {"u16", reader<read_u16>(), "0", "0"},
      {"u16", reader<read_u16>(), "70000", "!invalid value: integer `70000`, expected u16"},
      {"u16", reader<read_u16>(), "-1", "!invalid value: integer `-1`, expected u16"},
      {"u16", reader<read_u16>(), "443.0", "!invalid type: floating point `443.0`, expected u16"},
      {"u16", reader<read_u16>(), "4e2", "!invalid type: floating point `400.0`, expected u16"},
      {"u16", reader<read_u16>(), R"("443")", R"(!invalid type: string "443", expected u16)"},
      {"u16", reader<read_u16>(), "true", "!invalid type: boolean `true`, expected u16"},
      {"u16", reader<read_u16>(), "[443]", "!invalid type: sequence, expected u16"},
      {"u16", reader<read_u16>(), "{}", "!invalid type: map, expected u16"},
      {"u32", reader<read_u32>(), "4294967296",
       "!invalid value: integer `4294967296`, expected u32"},
      {"u64", reader<read_u64>(), "18446744073709551615", "18446744073709551615"},
      {"u64", reader<read_u64>(), "-5", "!invalid value: integer `-5`, expected u64"},
      {"u64", reader<read_u64>(), "1.5", "!invalid type: floating point `1.5`, expected u64"},
      {"f64", reader<read_f64>(), "3", "3.0"},
      {"f64", reader<read_f64>(), "-2.5e1", "-25.0"},
      {"f64", reader<read_f64>(), "null", "!invalid type: null, expected f64"},
      {"f64", reader<read_f64>(), R"("1")", R"(!invalid type: string "1", expected f64)"},
      {"text list", reader<read_text_list>(), R"(["a","b"])", R"(["a","b"])"},
      {"text list", reader<read_text_list>(), "[]", "[]"},
      {"text list", reader<read_text_list>(), R"(["a",1])",
       "!invalid type: integer `1`, expected a string"},
      {"text list", reader<read_text_list>(), R"("a")",
       R"(!invalid type: string "a", expected a sequence)"},
      {"pair list", reader<read_pair_list>(), R"([["a","1"],["b","2"]])",
       R"([["a","1"],["b","2"]])"},
      {"pair list", reader<read_pair_list>(), R"([["a"]])",
       "!invalid length 1, expected a tuple of size 2"},
      {"pair list", reader<read_pair_list>(), R"([[]])",
       "!invalid length 0, expected a tuple of size 2"},
      {"pair list", reader<read_pair_list>(), R"([["a","1","x"]])",
       "!invalid length 3, expected fewer elements in array"},
      {"pair list", reader<read_pair_list>(), R"(["a"])",
       R"(!invalid type: string "a", expected a tuple of size 2)"},
      {"pair list", reader<read_pair_list>(), R"([["a",1]])",
       "!invalid type: integer `1`, expected a string"},
      {"pair list", reader<read_pair_list>(), R"({"a":"1"})",
       "!invalid type: map, expected a sequence"},
      {"text map", reader<read_text_map>(), R"({"b":"2","a":"1"})", R"({"a":"1","b":"2"})"},
      {"text map", reader<read_text_map>(), R"({"a":1})",
       "!invalid type: integer `1`, expected a string"},
      {"text map", reader<read_text_map>(), "[]", "!invalid type: sequence, expected a map"},
      {"any", reader<read_any>(), "null", "null"},
      {"any", reader<read_any>(), R"({"x":[1,2.5]})", R"({"x":[1,2.5]})"},
      {"path", reader<read_path>(), R"("/a/b")", R"("/a/b")"},
      {"path", reader<read_path>(), "7", "!invalid type: integer `7`, expected path string"},
  };
  for (const auto &c : cases) {
    // `parse` throws on malformed text, so a row must hold valid JSON; a typo there fails the test
    // instead of giving an "!" result.
    json value = json::parse(c.input);
    EXPECT_EQ(c.read(JsonView(value)), c.expected) << c.kind << " " << c.input;
  }
}

TEST(JsonKinds, FoundTextsEscapeStrings) {
  json value = json("a\"b\\c\nd\x01");
  EXPECT_EQ(found_text(JsonView(value)), R"(string "a\"b\\c\nd\u{1}")");
  // Integers built in code as signed but not negative read as unsigned.
  json built = json(static_cast<std::int64_t>(5));
  // The parser stores a plain `5` as unsigned, so no row of the table above reaches this case.
  EXPECT_EQ(*read_u16(JsonView(built)), 5);
}

TEST(JsonKinds, NullableAndListCombinators) {
  json null_value = nullptr, text = "x", list = json::parse(R"([1,2,3])");
  // The outer result says whether reading worked, the inner optional whether there was a value.
  // Null is a success with an empty optional.
  auto none = read_nullable<read_text>(JsonView(null_value));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(read_nullable<read_text>(JsonView(text))->value(), "x");
  EXPECT_EQ(*read_list<read_u64>(JsonView(list)), (std::vector<std::uint64_t>{1, 2, 3}));
}

// The `.0` keeps a whole double distinct from an integer in error texts, as in the `443.0` row
// above.
TEST(JsonKinds, ShortestDoubleKeepsAWholeNumberMark) {
  EXPECT_EQ(shortest_double(443.0), "443.0");
  EXPECT_EQ(shortest_double(0.1), "0.1");
  EXPECT_EQ(shortest_double(-2.5), "-2.5");
}

}  // namespace
}  // namespace quelt::json_io
