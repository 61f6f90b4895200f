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
