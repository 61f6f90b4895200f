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

// Exact numbers: a number whose value read would be written back as another number is refused,
// named by the key that holds it; another form of the same number passes.
TEST(JsonParse, ExactNumbers) {
  struct Case {
    const char *text;
    const char *error;  // empty: read, and written back as `written`
    const char *written;
  } cases[] = {
      {R"({"a":1.5e3})", "", R"({"a":1500.0})"},
      {R"({"a":0.1,"b":-0.0,"c":1E-2,"d":18446744073709551615,"e":-9223372036854775808})", "",
       R"({"a":0.1,"b":-0.0,"c":0.01,"d":18446744073709551615,"e":-9223372036854775808})"},
      {R"({"a":2.50e+2,"b":[1.25, 100e-2]})", "", R"({"a":250.0,"b":[1.25,1.0]})"},
      {R"({"n":12345678901234567890123})",
       R"(the number 12345678901234567890123 under "n" cannot be written back exactly)", ""},
      {R"({"n":18446744073709551616})",
       R"(the number 18446744073709551616 under "n" cannot be written back exactly)", ""},
      {R"({"a":{"b":1},"list":[1,{"x":2},0.10000000000000000001]})",
       R"(the number 0.10000000000000000001 under "list" cannot be written back exactly)", ""},
      {R"({"a":{"deep":{"t":1e-400}}})",
       R"(the number 1e-400 under "t" cannot be written back exactly)", ""},
      {"-99999999999999999999.5",
       "the number -99999999999999999999.5 cannot be written back exactly", ""},
  };
  for (const Case &c : cases) {
    auto exact = parse_ordered_json(c.text, NumberReading::Exact);
    // The nearest reading takes every one of them.
    EXPECT_TRUE(parse_ordered_json(c.text).ok()) << c.text;
    if (*c.error) {
      ASSERT_FALSE(exact.ok()) << c.text;
      EXPECT_EQ(exact.error(), c.error);
      EXPECT_FALSE(parse_json(c.text, NumberReading::Exact).ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(exact.ok()) << c.text << ": " << exact.error();
    EXPECT_EQ(exact->dump(), c.written);
  }
  EXPECT_TRUE(same_json_number("1500.0", "1.5e3"));
  EXPECT_TRUE(same_json_number("0", "-0.0e7"));
  EXPECT_TRUE(same_json_number("0.001", "1E-3"));
  EXPECT_FALSE(same_json_number("1.2345678901234568e+22", "12345678901234567890123"));
  EXPECT_FALSE(same_json_number("-1", "1"));
  EXPECT_FALSE(same_json_number("10", "1"));
}

}  // namespace
}  // namespace quelt::json_io
