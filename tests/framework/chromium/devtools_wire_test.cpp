// The text of large DevTools messages and the binding road's wire form: what is written and read
// in runs must be what a plain JSON writer and reader would give.
#include "framework/chromium/devtools_wire.hpp"

#include <gtest/gtest.h>

#include "framework/chromium/binding_road.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;

TEST(DevToolsWire, StringsAreWrittenAsAJsonWriterWould) {
  const std::string big(200000, 'A');
  const struct {
    std::string text;
    std::string expected;  // decoded back by nlohmann
  } cases[] = {
      {"plain", "plain"},
      {"q\"b\\s/", "q\"b\\s/"},
      {std::string("nul\0ctl\x01\n\t", 10), std::string("nul\0ctl\x01\n\t", 10)},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // Bytes that are not UTF-8 (a lone continuation, a cut sequence, a surrogate) become U+FFFD.
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {big, big},
  };
  for (const auto &c : cases) {
    std::string out;
    append_json_string(out, c.text);
    json parsed = json::parse(out, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << out.substr(0, 80);
    EXPECT_EQ(parsed.get<std::string>(), c.expected) << out.substr(0, 80);
  }
}

TEST(DevToolsWire, LargeStringsAreReadAsAJsonReaderWould) {
  const std::string b64(300000, 'Q');
  std::string escaped;
  for (int i = 0; i < 20000; ++i) escaped += "\\\"q\\\\ \\n\\u00e9\\ud83d\\ude00 /\\/";
  const std::string messages[] = {
      // A large payload among small members, and one with every kind of escape.
      R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":")" + b64 +
          R"(","executionContextId":7},"sessionId":"S"})",
      R"({"method":"E","params":{"list":["x",")" + escaped + R"(",{"k":")" + b64 +
          R"("}],"n":1.5,"t":true}})",
      // A long member name is a name, not a value; a short text that looks like the
      // placeholder stays as it is.
      R"({")" + b64 + R"(":"v","s":"\u0001quelt-large-0-0","big":")" + b64 + R"("})",
  };
  for (const std::string &text : messages) {
    json expected = json::parse(text);
    json got = parse_message(text, 1024);
    EXPECT_EQ(got, expected) << text.substr(0, 60);
  }
  // A call's arguments keep their members in text order.
  const std::string args = R"({"z":")" + b64 + R"(","a":1,"m":{"y":2,"b":3}})";
  EXPECT_EQ(parse_ordered(args, 1024).dump(), nlohmann::ordered_json::parse(args).dump());
  EXPECT_TRUE(parse_message(R"({"a":")" + b64, 1024).is_discarded());
  EXPECT_TRUE(parse_message(R"({"a":")" + b64 + R"(\x"})", 1024).is_discarded());
  EXPECT_TRUE(parse_message(R"({"a":")" + b64 + R"("},)", 1024).is_discarded());
  EXPECT_EQ(raw_string_field(R"({"method":"Fetch.requestPaused","params":{"requestId":"r-1")",
                             "requestId"),
            "r-1");
  EXPECT_EQ(raw_string_field(R"({"method":"X")", "sessionId"), "");
}

// Messages carry what pages post, so short ones are read with the depth limit and the
// whole-text rule as much as long ones: a report of 32,000 nested arrays (64,011 bytes, under
// the 64 KiB where long strings are lifted out) once reached the recursive writer of the log.
TEST(DevToolsWire, MessagesNestedTooDeepOrWithTextAfterTheValueAreRefused) {
  auto deep = [](std::size_t levels) {
    return R"({"result":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const std::string long_text = R"(,"s":")" + std::string(70000, 'x') + R"("})";
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {deep(126), true},
      {deep(127), false},
      {deep(32000), false},
      {deep(126).substr(0, deep(126).size() - 1) + long_text, true},
      {deep(127).substr(0, deep(127).size() - 1) + long_text, false},
      {std::string(R"({"a":1})") + '\0' + R"({"lost":1})", false},
      {std::string(R"({"a":1,"s":")") + std::string(70000, 'x') + "\"}" + '\0' + "x", false},
  };
  ASSERT_EQ(deep(32000).size(), 64011u);
  for (const Case &c : cases) {
    EXPECT_EQ(parse_message(c.text).is_discarded(), !c.read) << c.text.size();
    EXPECT_EQ(parse_ordered(c.text).is_discarded(), !c.read) << c.text.size();
  }
}

TEST(BindingRoad, WireFormOfCallsAndPieces) {
  auto call = read_binding_message("c12\nj\nstore%20call\n{\"a\":\"x\ny\"}");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->last);
  EXPECT_EQ(call->id, 12u);
  EXPECT_EQ(call->kind, 'j');
  EXPECT_EQ(call->command, "store call");
  EXPECT_EQ(call->data, "{\"a\":\"x\ny\"}");
  auto piece = read_binding_message("p3\nb\nAAEC");
  ASSERT_TRUE(piece);
  EXPECT_FALSE(piece->last);
  EXPECT_EQ(piece->kind, 'b');
  auto text = read_binding_message("c4\ns\nc\n\"a\\b\n");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, 's');
  EXPECT_EQ(text->data, "\"a\\b\n");
  EXPECT_EQ(piece->command, "");
  EXPECT_EQ(piece->data, "AAEC");
  EXPECT_EQ(call->replaces, "");
  // A call whose body is sent again instead of one on the bulk road names that body's id.
  auto again = read_binding_message("f5\nb+\nbytes\n0123abcd\nAAEC");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, 'c');
  EXPECT_TRUE(again->last);
  EXPECT_TRUE(again->bulk_answer);
  EXPECT_EQ(again->command, "bytes");
  EXPECT_EQ(again->replaces, "0123abcd");
  EXPECT_EQ(again->data, "AAEC");
  for (const char *bad :
       {"", "x1\nj\nc\n", "c\nj\nc\n{}", "c1x\nj\nc\n{}", "c1\nq\nc\n{}", "c1\nj\n\n{}",
        "c1\nj\n%zz\n{}", "c1\nj\nc", "p1\nj", "f1\nj\nc\n{}", "f1\nj\nc\n\n{}",
        "f1\nj\nc\n0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0\n{}"})
    EXPECT_FALSE(read_binding_message(bad)) << bad;
}

// Answers that are one JSON string with nothing to unescape travel as their content; every
// other answer travels as JSON text.
TEST(BindingRoad, OnlyEscapeFreeJsonStringsTravelRaw) {
  struct Row {
    const char *json;
    std::optional<std::string_view> raw;
  };
  for (const Row &row : std::initializer_list<Row>{{R"("QUJD")", "QUJD"},
                                                   {R"("")", ""},
                                                   {R"("a\"b")", std::nullopt},
                                                   {R"("a\nb")", std::nullopt},
                                                   {R"("a"b")", std::nullopt},
                                                   {"\"", std::nullopt},
                                                   {"null", std::nullopt},
                                                   {R"(["a"])", std::nullopt},
                                                   {R"({"a":"b"})", std::nullopt}})
    EXPECT_EQ(unescaped_json_string(row.json), row.raw) << row.json;
}

TEST(BindingRoad, AnswerPiecesNeverCutACharacter) {
  std::string text = "\"";
  for (int i = 0; i < 1000; ++i) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  text += "\"";
  for (std::size_t max : {1u, 2u, 3u, 7u, 64u}) {
    std::string joined;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t to = answer_piece_end(text, from, max);
      ASSERT_GT(to, from);
      ASSERT_LE(to - from, std::max<std::size_t>(max, 4));
      if (to < text.size() && max >= 4) {
        EXPECT_NE(static_cast<unsigned char>(text[to]) & 0xC0, 0x80) << max;
      }
      joined += text.substr(from, to - from);
      from = to;
    }
    EXPECT_EQ(joined, text);
  }
}

}  // namespace
}  // namespace quelt::framework::chromium
