// Writing the command records: members in declared order, absent members left out or null as
// each record says, compact replies and pretty settings text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/records.hpp"
#include "files/records.hpp"
#include "net/records.hpp"
#include "web_bundle/records.hpp"

namespace quelt {
namespace {

using namespace net;
using namespace agent;
using namespace files;
using namespace web_bundle;

using json_io::dump_compact;
using json_io::dump_pretty;
using json_io::OrderedJson;

// Compares the exact JSON text that the command records are written as, so key order, spacing and
// number form all count. Records that cannot fail to be written go through compact, which converts
// them to OrderedJson and dumps that on one line. Those holding a file path go through write_json
// instead, which returns a result because the path may not be valid UTF-8. Settings text is
// checked with dump_pretty, which indents by two spaces.
template <class T>
std::string compact(const T &value) {
  return dump_compact(OrderedJson(value));
}

TEST(RecordWriters, KeyOrderAndAbsentMembers) {
  struct Case {
    // Owns its text because compact returns a temporary; a view would dangle once the table is
    // built.
    std::string written, expected;
  };
  // Headers are written as a list of pairs rather than an object, which keeps "b" before "a" as
  // given. A flag that is set to false is still written, as in "backupState":false; absence comes
  // from an empty optional.
  const Case cases[] = {
      {compact(FetchResponse{200, "OK", {{"b", "2"}, {"a", "1"}}, true}),
       R"({"status":200,"statusText":"OK","headers":[["b","2"],["a","1"]],"streaming":true})"},
      {compact(PasskeyResult{"Y3JlZA==", std::nullopt, std::nullopt, std::nullopt}),
       R"({"credentialId":"Y3JlZA=="})"},
      {compact(PasskeyResult{"Y3JlZA==", "cHJm", true, false}),
       R"({"credentialId":"Y3JlZA==","prfFirst":"cHJm","backupEligible":true,"backupState":false})"},
      // No backup state without the eligibility flag.
      {compact(PasskeyResult{"x", std::nullopt, std::nullopt, true}), R"({"credentialId":"x"})"},
      {compact(PasskeyError{"NotAllowedError", "cancelled"}),
       R"({"code":"NotAllowedError","message":"cancelled"})"},
      {compact(OAuthPrepareResult{"s1", "http://localhost:5000"}),
       R"({"id":"s1","redirectUri":"http://localhost:5000"})"},
      {compact(ExchangeFolderInfo{"Docs", "/home/u/Docs", true}),
       R"({"name":"Docs","path":"/home/u/Docs","available":true})"},
      {compact(ExchangeEntry{"a/b.txt", 12, 1714000000000, false}),
       R"({"path":"a/b.txt","size":12,"modifiedMs":1714000000000,"byQuelt":false})"},
      {compact(Totals{1, 2, 3, 4}), R"({"calls":1,"errors":2,"toolsLists":3,"listChanged":4})"},
      {compact(ApprovalState::Connection), R"("connection")"},
      {compact(Signer{"Maker", "ABC"}), R"({"name":"Maker","id":"ABC"})"},
      // Text escapes only quote, backslash and control characters.
      {compact(PasskeyError{"q\"b\\c\x01", "é/€\x7f"}),
       "{\"code\":\"q\\\"b\\\\c\\u0001\",\"message\":\"é/€\x7f\"}"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(RecordWriters, LogEntryLeavesOutAbsentMembers) {
  LogEntry note;
  note.id = 3;
  note.at = 1714000000000;
  note.kind = LogKind::Note;
  note.status = LogStatus::Info;
  note.title = "recording payloads on";
  EXPECT_EQ(
      compact(note),
      R"({"id":3,"at":1714000000000,"kind":"note","status":"info","title":"recording payloads on"})");

  // The flag is missing from the text above while unset and appears once it is true.
  note.payload_omitted = true;
  EXPECT_EQ(OrderedJson(note).at("payloadOmitted"), true);

  // Fills the optional members that the note left empty, to fix their place in the order. The time
  // is not set here and still appears as "at":0, since it is a plain member and not an optional
  // one.
  LogEntry call;
  call.id = 9;
  call.kind = LogKind::ToolsList;
  call.status = LogStatus::Ok;
  call.title = "t";
  call.session_id = 2;
  call.client = "c";
  call.tool = "tool";
  // The keys are deliberately out of alphabetical order: "z" must stay before "a", so the
  // arguments are written back in the order they came.
  call.args = OrderedJson::parse(R"({"z":1,"a":2})");
  // A result that is null differs from no result: this one is written as "result":null, while the
  // note above has no such key.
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
  ClientIdentity id{42, "/usr/bin/agent", "agent", std::nullopt, false, std::nullopt};
  // Unlike the log entry, this record keeps its keys when a value is absent and writes null, so a
  // reader finds the same six keys each time.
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
  // The braces hold one pair that starts with a string, which makes an object; array() makes sure
  // that the single program becomes a list of one.
  EXPECT_EQ(
      dump_pretty(OrderedJson{{"allowed", OrderedJson::array({*written})}}),
      "{\n  \"allowed\": [\n    {\n      \"name\": \"agent\",\n      \"path\": \"/opt/agent\",\n"
      "      \"signerName\": \"S\",\n      \"signerId\": \"1\",\n      \"addedAt\": 1714000000000\n"
      "    }\n  ]\n}");

  AllowedProgram bad = ok;
  // The bytes FF and FE occur nowhere in valid UTF-8. The writer reports an error rather than
  // replacing them, which would name a different path.
  bad.path = std::string("/opt/\xff\xfe");
  EXPECT_EQ(write_json(bad).error(), "path contains invalid UTF-8 characters");
  // C0 AF has the shape of a two-byte character but is an overlong form of "/", which UTF-8
  // forbids; it is refused with the same message.
  ClientIdentity client{1, std::string("/x/\xc0\xaf"), "n", std::nullopt, false, std::nullopt};
  EXPECT_EQ(write_json(client).error(), "path contains invalid UTF-8 characters");
}

TEST(RecordWriters, BootStateMembersArePretty) {
  OrderedJson state = OrderedJson::object();
  state["pendingBoot"] = PendingBoot{12, 1};
  // The time is a double here, so it is written with ".0" even when whole, unlike the integer
  // "addedAt" of an allowed program.
  state["lastCheckAt"] = last_check_at_value(1714000000000.0);
  EXPECT_EQ(dump_pretty(state),
            "{\n  \"pendingBoot\": {\n    \"buildNumber\": 12,\n    \"attempts\": 1\n  },\n"
            "  \"lastCheckAt\": 1714000000000.0\n}");
  // JSON has no spelling for infinity or NaN, so both become null and the settings text stays
  // readable.
  EXPECT_EQ(dump_compact(last_check_at_value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(dump_compact(last_check_at_value(std::nan(""))), "null");
  // An empty object stays on one line even in the pretty form.
  EXPECT_EQ(dump_pretty(OrderedJson::object()), "{}");
}

}  // namespace
}  // namespace quelt
