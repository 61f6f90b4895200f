// MCP messages: envelopes and their member order, id echo, the initialize answer, tool
// descriptors, tool results and refusals, the listing view text, and the line reader.
#include "agent/mcp.hpp"

#include <gtest/gtest.h>

#include "agent/rpc_line.hpp"
#include "agent/server.hpp"
#include "agent/tool_call.hpp"

namespace quelt::agent {
namespace {

using json_io::dump_compact;

// Keeps the member order of the literal, which matters because the expected answers below are
// compared as text.
OrderedJson js(const char *text) {
  return OrderedJson::parse(text);
}

// Each tool gets the same hash "h"; the list view test, which shows hashes, sets its own
// afterwards.
PageTool tool(std::string name, OrderedJson schema, std::optional<OrderedJson> annotations,
              std::string description = "") {
  PageTool t;
  t.name = std::move(name);
  t.hash = "h";
  t.description = std::move(description);
  t.input_schema = std::move(schema);
  t.annotations = std::move(annotations);
  return t;
}

TEST(McpMessages, EnvelopesKeepTheIdAsSent) {
  // A 30-digit id fits no 64-bit integer, so the parsed number alone would lose digits. The raw
  // text found by the line reader is put into the id, and the reply repeats it digit for digit.
  auto line = parse_rpc_line(R"({"id": 123456789012345678901234567890, "method":"ping"})");
  ASSERT_TRUE(line.ok());
  RpcId id = rpc_id_of(line->value["id"]);
  id.text = *line->id_text;
  EXPECT_EQ(reply_text(jsonrpc_result(id, OrderedJson::object())),
            R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})");
  // An id built from a value instead of a line has no raw text set here, so it has to be escaped
  // again: a"b comes out as "a\"b".
  EXPECT_EQ(reply_text(jsonrpc_result(rpc_id_of("a\"b"), 1)),
            R"({"jsonrpc":"2.0","id":"a\"b","result":1})");
  EXPECT_EQ(
      reply_text(jsonrpc_error(rpc_id_of(nullptr), -32601, "Method not found: Ping")),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: Ping"}})");
  EXPECT_EQ(parse_error_line("Parse error"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(dump_compact(jsonrpc_notification("notifications/tools/list_changed")),
            R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
}

TEST(McpMessages, LineReaderNestingAndFaults) {
  // Builds depth opening brackets and as many closing ones. The two checks below pin the nesting
  // limit: 127 levels pass, 128 do not.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_rpc_line(nested(127)).ok());
  EXPECT_FALSE(parse_rpc_line(nested(128)).ok());
  EXPECT_FALSE(parse_rpc_line("{").ok());
  EXPECT_FALSE(parse_rpc_line("{} x").ok());
  // The length 5 is needed: without it the string would end at the NUL and hold just {}, which is
  // valid. With it, the text after the NUL must be refused.
  EXPECT_FALSE(parse_rpc_line(std::string("{}\0{}", 5)).ok());
  EXPECT_FALSE(parse_rpc_line("\xEF\xBB\xBF{}").ok());
  // With a repeated member the last one wins, in the raw id text as well as in the value. The two
  // must agree, or a reply would carry another id than the one acted on. The raw text includes the
  // quotes.
  auto repeated = parse_rpc_line(R"({"id":1,"method":"ping","id":"two"})");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->id_text, "\"two\"");
  EXPECT_EQ(repeated->value["id"], "two");
  EXPECT_TRUE(parse_rpc_line(" {\"a\":1} ").ok());
  // A long string inside a line has to come back whole, not cut to some buffer size.
  auto big = parse_rpc_line(std::string("{\"s\":\"") + std::string(400000, 'x') + "\"}");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->value["s"].get<std::string>().size(), 400000u);
}

TEST(McpMessages, InitializeResult) {
  // A version from the first three rows is answered as asked. A newer one, one with a trailing
  // space and a missing one all get 2025-06-18.
  struct Case {
    std::optional<std::string> asked;
    const char *answered;
  } cases[] = {{"2024-11-05", "2024-11-05"},  {"2025-03-26", "2025-03-26"},
               {"2025-06-18", "2025-06-18"},  {"2025-11-25", "2025-06-18"},
               {"2025-06-18 ", "2025-06-18"}, {std::nullopt, "2025-06-18"}};
  for (const auto &c : cases) {
    OrderedJson r = initialize_result(c.asked, "0.1.29");
    EXPECT_EQ(r["protocolVersion"], c.answered);
    EXPECT_EQ(dump_compact(r["capabilities"]), R"({"tools":{"listChanged":true}})");
    EXPECT_EQ(dump_compact(r["serverInfo"]),
              R"({"name":"quelt-desktop","title":"Quelt Desktop","version":"0.1.29"})");
    std::string text = r["instructions"];
    // The text has to stay on one line and end with the hint that sends an agent to the status
    // tool.
    EXPECT_TRUE(text.ends_with("If tools are missing or refused, call quelt_desktop_status."));
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

TEST(McpMessages, ToolDescriptors) {
  // Descriptors are appended to this array. The page's tool named quelt_desktop_status is left
  // out, so five tools give four entries and tool "a" is at index 0.
  OrderedJson list = OrderedJson::array();
  page_tool_descriptor(
      {tool("quelt_desktop_status", empty_object_schema(), std::nullopt),
       tool("a", js(R"({"properties":{},"type":"array"})"), js(R"({"readOnlyHint":"yes"})"), "d"),
       tool("b", js("true"), js(R"({"consequentialHint":true,"untrustedContentHint":false})")),
       tool("c", js(R"({"properties":{"x":{}}})"), js("[1]")), tool("d", js("null"), std::nullopt)},
      list);
  ASSERT_EQ(list.size(), 4u);
  // The type "array" is overwritten with "object" in its old place, after properties. The hint
  // "yes" is no boolean, so there is no annotations member, but _meta still carries it as the page
  // gave it.
  EXPECT_EQ(
      dump_compact(list[0]),
      R"({"name":"a","description":"d","inputSchema":{"properties":{},"type":"object"},"_meta":{"webmcp/origin":"quelt-desktop","webmcp/annotations":{"readOnlyHint":"yes"}}})");
  // A schema that is no object is replaced by {"type":"object"}. Boolean hints are renamed:
  // consequentialHint becomes destructiveHint and untrustedContentHint becomes openWorldHint, with
  // false kept as false.
  EXPECT_EQ(
      dump_compact(list[1]),
      R"({"name":"b","description":"","inputSchema":{"type":"object"},"annotations":{"destructiveHint":true,"openWorldHint":false},"_meta":{"webmcp/origin":"quelt-desktop","webmcp/annotations":{"consequentialHint":true,"untrustedContentHint":false}}})");
  // A missing type is added at the end, and an annotations value that is no object appears in
  // _meta alone.
  EXPECT_EQ(
      dump_compact(list[2]),
      R"({"name":"c","description":"","inputSchema":{"properties":{"x":{}},"type":"object"},"_meta":{"webmcp/origin":"quelt-desktop","webmcp/annotations":[1]}})");
  EXPECT_EQ(
      dump_compact(list[3]),
      R"({"name":"d","description":"","inputSchema":{"type":"object"},"_meta":{"webmcp/origin":"quelt-desktop"}})");
  OrderedJson status = status_tool_descriptor();
  EXPECT_EQ(dump_compact(status["inputSchema"]), R"({"type":"object","properties":{}})");
  EXPECT_EQ(dump_compact(status["annotations"]), R"({"readOnlyHint":true})");
  EXPECT_FALSE(status.contains("_meta"));
}

TEST(McpMessages, ToolResults) {
  // An object whose content is a proper list passes unchanged, extra members included. In the
  // second row the item has no type, so the whole value is wrapped as text and, being an object,
  // repeated as structuredContent. Other values get text only, and a string loses its quotes.
  struct Case {
    const char *value;
    const char *result;
  } cases[] = {
      {R"({"content":[],"x":1})", R"({"content":[],"x":1})"},
      {R"({"content":[{"text":"t"}]})",
       R"({"content":[{"type":"text","text":"{\"content\":[{\"text\":\"t\"}]}"}],"structuredContent":{"content":[{"text":"t"}]}})"},
      {"5", R"({"content":[{"type":"text","text":"5"}]})"},
      {"null", R"({"content":[{"type":"text","text":"null"}]})"},
      {R"("hello")", R"({"content":[{"type":"text","text":"hello"}]})"},
  };
  for (const auto &c : cases) EXPECT_EQ(dump_compact(tool_value_result(js(c.value))), c.result);
  // The text is carried as an error result; structuredContent is added when it parses to an
  // object, so [1] goes without and {"a":1} gets it.
  EXPECT_EQ(dump_compact(tool_call_result("[1]")),
            R"({"content":[{"type":"text","text":"[1]"}],"isError":true})");
  EXPECT_EQ(
      dump_compact(tool_call_result(R"({"a":1})")),
      R"({"content":[{"type":"text","text":"{\"a\":1}"}],"isError":true,"structuredContent":{"a":1}})");
  EXPECT_EQ(
      dump_compact(tool_refusal("NOT_ALLOWED", "m", std::nullopt)),
      R"({"content":[{"type":"text","text":"{\"error\":\"NOT_ALLOWED\",\"message\":\"m\"}"}],"isError":true,"structuredContent":{"error":"NOT_ALLOWED","message":"m"}})");
}

TEST(McpMessages, ListViewAndErrorCodes) {
  std::vector<PageTool> tools{tool("a", empty_object_schema(), std::nullopt),
                              tool("b", empty_object_schema(), std::nullopt)};
  tools[0].hash = "1f";
  tools[1].hash = "2e";
  // The page and its name and hash pairs are listed only when the flag is true and a page is
  // given; otherwise the flag stands alone. A page without tools therefore still differs from no
  // page: ["p7",[]] against [true].
  EXPECT_EQ(list_view(ListedPage{"p7", &tools}, true), R"(["p7",[["a","1f"],["b","2e"]]])");
  EXPECT_EQ(list_view(ListedPage{"p7", &tools}, false), "[false]");
  std::vector<PageTool> none;
  EXPECT_EQ(list_view(ListedPage{"p7", &none}, true), R"(["p7",[]])");
  EXPECT_EQ(list_view(std::nullopt, true), "[true]");

  // A code is taken from an object's error member if it is a string of capitals and underscores up
  // to 32 characters: 26 + 1 + 5 = 32 passes, one more letter gives FAILED. An empty string is
  // returned as it is.
  struct Code {
    const char *text, *code;
  } codes[] = {
      {R"({"error":"NOT_FOUND"})", "NOT_FOUND"},
      {"LOCKED", "FAILED"},
      {R"({"error":""})", ""},
      {R"({"error":"lower"})", "FAILED"},
      {R"({"error":5})", "FAILED"},
      {"[1]", "FAILED"},
      {R"({"error":"ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABCDE"})", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABCDE"},
      {R"({"error":"ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABCDEF"})", "FAILED"}};
  for (const auto &c : codes) EXPECT_EQ(error_code_from_text(c.text), c.code) << c.text;
  std::string id = new_call_id();
  // The id has the text form of a random UUID: 36 characters with hyphens, the version digit 4 at
  // index 14 and the variant digit, one of 8, 9, a or b, at index 19.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

}  // namespace
}  // namespace quelt::agent
