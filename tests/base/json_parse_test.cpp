// The reader of outside JSON texts: the depth limit, syntax faults, member order.
#include "base/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelt::json_io {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

TEST(JsonParse, DepthLimit) {
  struct Case {
    const char *name;
    std::string text;
    bool ok;
  } cases[] = {
      {"127 arrays", nested(127), true},
      {"128 arrays", nested(128), false},
      {"127 objects", nested_objects(127), true},
      {"128 objects", nested_objects(128), false},
      {"126 arrays in an object", "{\"x\":" + nested(126) + "}", true},
      {"127 arrays in an object", "{\"x\":" + nested(127) + "}", false},
      {"127 arrays, twice", "[" + nested(126) + "," + nested(126) + "]", true},
      {"100000 arrays", nested(100000), false},
      {"100000 open arrays, never closed", std::string(100000, '['), false},
      {"brackets inside a string", "\"" + std::string(300, '[') + "\"", true},
  };
  for (const Case &c : cases) {
    auto plain = parse_json(c.text);
    auto ordered = parse_ordered_json(c.text);
    EXPECT_EQ(plain.ok(), c.ok) << c.name;
    EXPECT_EQ(ordered.ok(), c.ok) << c.name;
    if (!c.ok && !plain.ok()) {
      EXPECT_EQ(plain.error(), "nested deeper than 127 levels") << c.name;
    }
    // An accepted value can be written out and read back.
    if (c.ok && plain.ok()) {
      EXPECT_EQ(parse_json(plain->dump()).value(), *plain) << c.name;
    }
  }
}

// The whole text is one value: white space may follow it, nothing else. The library's reader
// alone stops at a NUL byte and would hand back the value before it.
TEST(JsonParse, NothingButWhiteSpaceAfterTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char *error;  // nullptr: read
  } cases[] = {
      {"{\"a\":1} \t\r\n"s, nullptr},
      {"{\"a\":\"\\u0000\"}"s, nullptr},
      {"{\"a\":1}\0{\"lost\":\"data\"}"s, "parse error at line 1, column 8: a NUL byte"},
      {"{\"a\":1}\0"s, "parse error at line 1, column 8: a NUL byte"},
      {"{\"a\":1}\n  \0 garbage"s, "parse error at line 2, column 3: a NUL byte"},
      {"{\"a\":\"x\0y\"}"s, "parse error at line 1, column 8: a NUL byte"},
      {"\0"s, "parse error at line 1, column 1: a NUL byte"},
      {"{\"a\":1}\f"s, "parse error at line 1, column 8: "},
      {"{\"a\":1}\xc2\xa0"s, "parse error at line 1, column 8: "},
      {"{\"a\":1} {\"b\":2}"s, "parse error at line 1, column 9: "},
      {"[1]]"s, "parse error at line 1, column 4: "},
  };
  for (const Case &c : cases) {
    auto plain = parse_json(c.text);
    auto ordered = parse_ordered_json(c.text);
    if (!c.error) {
      EXPECT_TRUE(plain.ok()) << c.text << ": " << plain.error();
      EXPECT_TRUE(ordered.ok()) << c.text << ": " << ordered.error();
      continue;
    }
    ASSERT_FALSE(plain.ok()) << c.text;
    ASSERT_FALSE(ordered.ok()) << c.text;
    EXPECT_TRUE(plain.error().starts_with(c.error)) << plain.error();
    EXPECT_EQ(ordered.error(), plain.error());
  }
}

// A member as written, for echoing an id exactly: found only at the outer level, past strings
// and containers holding brackets, quotes and the same key; the last one when repeated.
TEST(JsonParse, MemberTextIsTheTextAsWritten) {
  struct Case {
    const char *text;
    const char *id;  // nullptr: none
  } cases[] = {
      {R"({"id":123456789012345678901234567890})", "123456789012345678901234567890"},
      {R"( { "id" : -1.50E+2 , "x":1 } )", "-1.50E+2"},
      {R"({"a":{"id":1},"b":["}",{"id":2}],"c":"\"id\":3","id":"\u0034"})", R"("\u0034")"},
      {R"({"id":[1, {"k":"]"}],"method":"m"})", R"([1, {"k":"]"}])"},
      {R"({"id":1,"id":null})", "null"},
      {R"({"\u0069d":true})", "true"},
      {R"({"idx":1,"i":2})", nullptr},
      {R"([{"id":1}])", nullptr},
      {R"("id")", nullptr},
      {"{}", nullptr},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(parse_json(c.text).ok()) << c.text;
    auto id = member_text(c.text, "id");
    if (!c.id) {
      EXPECT_FALSE(id) << c.text;
    } else {
      EXPECT_EQ(id.value_or("<none>"), c.id) << c.text;
    }
  }
}

// The check of texts the program wrote: the reader's rules for one value, without its depth
// limit (nothing is built).
TEST(JsonParse, IsJsonTextChecksAtAnyDepth) {
  using namespace std::string_literals;
  EXPECT_TRUE(is_json_text(nested(100000)));
  EXPECT_TRUE(is_json_text(" {\"a\":1}\n"));
  EXPECT_FALSE(is_json_text(std::string(100000, '[')));
  EXPECT_FALSE(is_json_text("{\"a\":1}\0{}"s));
  EXPECT_FALSE(is_json_text("{\"a\":1} x"));
  EXPECT_FALSE(is_json_text(""));
}

TEST(JsonParse, SyntaxFaultsAndOrder) {
  for (const char *bad : {"", " ", "[1,]", "{\"a\" 1}", "1 2", "\"\xff\"", "{} x", "nul"}) {
    auto r = parse_json(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().starts_with("parse error at line 1, column ")) << r.error();
  }
  auto ordered = parse_ordered_json(R"( {"z":1,"a":{"y":2,"b":3}} )");
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  auto plain = parse_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->dump(), R"({"a":2,"z":1})");
}

}  // namespace
}  // namespace quelt::json_io
