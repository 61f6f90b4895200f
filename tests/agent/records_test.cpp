// The agent records: reading the page's tools (both shapes, defaults and nulls), writing log
// entries, client identities, allowed programs and totals in declared order, with absent
// members left out or null as each record says.
#include "agent/records.hpp"

#include <gtest/gtest.h>

#include "tests/support/records.hpp"

namespace quelt {
namespace {

using namespace agent;
using namespace testing_support;
using json_io::dump_compact;
using json_io::dump_pretty;
using json_io::JsonView;
using json_io::OrderedJson;
using nlohmann::json;

// Reads JSON text into records and checks fields or exact error strings, then fills records by
// hand and checks the exact text they are written as. A single PageTool goes through record_from
// or record_error, a list through read_page_tools. Written records come from compact, or from
// write_json where the result can be a failure. Comparing whole strings makes member order, and
// the difference between a null and a left-out member, count.
TEST(PageToolReader, DefaultsAndNulls) {
  auto r = record_from<PageTool>(R"({"name":"n","hash":"h"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->description, "");
  EXPECT_EQ(json_io::dump_compact(r->input_schema), R"({"type":"object","properties":{}})");
  EXPECT_FALSE(r->annotations.has_value());

  auto nulls =
      record_from<PageTool>(R"({"name":"n","hash":"h","inputSchema":null,"annotations":null})");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_TRUE(nulls->input_schema.is_null());
  EXPECT_FALSE(nulls->annotations.has_value());

  auto full = record_from<PageTool>(R"(["n","d",{"type":"string"},{"readOnlyHint":true},"h"])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->description, "d");
  EXPECT_EQ(full->annotations->at("readOnlyHint"), true);

  // The reported length is 4 although the array holds one element: 4 is the zero-based place of
  // the hash, the one later member without a default.
  EXPECT_EQ(record_error<PageTool>(R"(["n"])"),
            "invalid length 4, expected struct PageTool with 5 elements");
  // Leaving the description out gives an empty string, but an explicit null is an error, unlike
  // null for inputSchema or annotations.
  EXPECT_EQ(record_error<PageTool>(R"({"name":"n","description":null,"hash":"h"})"),
            "invalid type: null, expected a string");
}

TEST(PageToolReader, ToolsListReadsEachElementInEitherForm) {
  // The second tool is positional and its schema is the plain string "x": the reader keeps
  // whatever JSON stands there without requiring an object.
  json tools = json::parse(R"([{"name":"a","hash":"1"},["b","","x",null,"2"]])");
  auto r = read_page_tools(JsonView(tools));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].name, "b");
  EXPECT_EQ((*r)[1].input_schema, "x");

  json not_list = json::parse(R"({"name":"a","hash":"1"})");
  EXPECT_EQ(read_page_tools(JsonView(not_list)).error(), "invalid type: map, expected a sequence");
  // One bad element fails the whole list; the valid tool before it is not returned.
  json bad_element = json::parse(R"([{"name":"a","hash":"1"},{"name":"b"}])");
  EXPECT_EQ(read_page_tools(JsonView(bad_element)).error(), "missing field `hash`");
}

TEST(RecordWriters, KeyOrderAndAbsentMembers) {
  const WrittenCase cases[] = {
      {compact(Totals{1, 2, 3, 4}), R"({"calls":1,"errors":2,"toolsLists":3,"listChanged":4})"},
      {compact(ApprovalState::Connection), R"("connection")"},
      {compact(Signer{"Maker", "ABC"}), R"({"name":"Maker","id":"ABC"})"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(RecordWriters, LogEntryLeavesOutAbsentMembers) {
  // Only the five members that are always written are set here, so an optional member that leaked
  // out as null would change the text.
  LogEntry note;
  note.id = 3;
  note.at = 1714000000000;
  note.kind = LogKind::Note;
  note.status = LogStatus::Info;
  note.title = "recording payloads on";
  EXPECT_EQ(
      compact(note),
      R"({"id":3,"at":1714000000000,"kind":"note","status":"info","title":"recording payloads on"})");

  note.payload_omitted = true;
  EXPECT_EQ(OrderedJson(note).at("payloadOmitted"), true);

  LogEntry call;
  call.id = 9;
  call.kind = LogKind::ToolsList;
  call.status = LogStatus::Ok;
  call.title = "t";
  call.session_id = 2;
  call.client = "c";
  call.tool = "tool";
  // The key z stands before a on purpose: a sorting JSON type would write a first and fail the
  // comparison.
  call.args = OrderedJson::parse(R"({"z":1,"a":2})");
  // A result set to null counts as present and is written as null, while the note above, whose
  // result was never set, has no such key.
  call.result = nullptr;
  call.error = "e";
  call.code = "k";
  call.duration_ms = 5;
  call.bytes = 6;
  call.detail = "d";
  EXPECT_EQ(compact(call),
            R"({"id":9,"at":0,"kind":"tools_list","status":"ok","title":"t","sessionId":2,)"
            R"("client":"c","tool":"tool","args":{"z":1,"a":2},"result":null,"error":"e",)"
            R"("code":"k","durationMs":5,"bytes":6,"detail":"d"})");
}

TEST(RecordWriters, ClientIdentityWritesNullForAbsentSignerAndLauncher) {
  // Unlike the optional members of a log entry, both empty optionals here keep their keys.
  ClientIdentity id{42, "/usr/bin/agent", "agent", std::nullopt, false, std::nullopt};
  auto written = write_json(id);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(
      dump_compact(*written),
      R"({"pid":42,"path":"/usr/bin/agent","name":"agent","signer":null,"interpreter":false,"launchedBy":null})");
  id.signer = Signer{"S", "1"};
  id.launched_by = "claude";
  EXPECT_EQ(
      dump_compact(*write_json(id)),
      R"({"pid":42,"path":"/usr/bin/agent","name":"agent","signer":{"name":"S","id":"1"},"interpreter":false,"launchedBy":"claude"})");
}

TEST(RecordWriters, PathsThatAreNotUtf8CannotBeWritten) {
  AllowedProgram ok{"agent", "/opt/agent", "S", "1", 1714000000000};
  auto written = write_json(ok);
  ASSERT_TRUE(written.ok());
  // The explicit array call keeps the single program inside a list; the outer braces hold a string
  // and a value, which the library turns into an object.
  EXPECT_EQ(
      dump_pretty(OrderedJson{{"allowed", OrderedJson::array({*written})}}),
      "{\n  \"allowed\": [\n    {\n      \"name\": \"agent\",\n      \"path\": \"/opt/agent\",\n"
      "      \"signerName\": \"S\",\n      \"signerId\": \"1\",\n      \"addedAt\": 1714000000000\n"
      "    }\n  ]\n}");

  AllowedProgram bad = ok;
  bad.path = std::string("/opt/\xff\xfe");
  EXPECT_EQ(write_json(bad).error(), "path contains invalid UTF-8 characters");
  // The bytes C0 AF are an overlong form of the slash: their payload bits give 0x2F. A check that
  // only looked for a lead byte followed by a continuation byte would let them through.
  ClientIdentity client{1, std::string("/x/\xc0\xaf"), "n", std::nullopt, false, std::nullopt};
  EXPECT_EQ(write_json(client).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quelt
