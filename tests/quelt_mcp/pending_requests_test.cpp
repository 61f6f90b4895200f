// The relay's table of requests on their way to the shell, and its own answers when the
// connection to the shell ends.
#include "quelt-mcp/pending_requests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quelt::mcp {
namespace {

std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(PendingRequests, RecordsClientRequestsByTheirIdAsCompactJson) {
  struct Case {
    std::string line;
    std::string key;  // empty: nothing recorded
    std::string method;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "7", "tools/list"},
      {R"(  { "id" : "7", "method" : "ping" }  )", R"("7")", "ping"},  // a text id, spaces
      {R"({"id":null,"method":"initialize"})", "null", "initialize"},
      {R"({"id":{"b":[1, 2],"a":1},"method":"x"})", R"({"a":1,"b":[1,2]})", "x"},
      {R"({"id":"\u00e9","method":"x"})", "\"\xC3\xA9\"", "x"},
      {R"({"id":1,"method":"x","params":)" + nested(126) + "}", "1", "x"},  // 127 levels
      {R"({"id":1,"method":"x","params":)" + nested(127) + "}", "", ""},    // 128: not JSON
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", ""},
      {R"({"id":1,"method":5})", "", ""},
      {R"({"id":1})", "", ""},
      {R"([{"id":1,"method":"x"}])", "", ""},
      {R"({"id":1,"method":"x"} {})", "", ""},
      {"not json", "", ""},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    PendingRequests table;
    table.note_request(c.line);
    if (c.key.empty()) {
      EXPECT_EQ(table.size(), 0u) << c.line;
    } else {
      EXPECT_EQ(table.size(), 1u) << c.line;
      EXPECT_EQ(table.method_of(c.key), c.method) << c.line;
    }
  }
}

TEST(PendingRequests, ShellAnswersRemoveTheirRequest) {
  PendingRequests table;
  table.note_request(R"({"id":7,"method":"tools/call"})");
  table.note_request(R"({"id":"7","method":"ping"})");
  table.note_request(R"({"id":null,"method":"initialize"})");
  table.note_request(R"({"id":"d","method":"first"})");
  table.note_request(R"({"id":"d","method":"second"})");  // same id: the later method
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.method_of(R"("d")"), "second");

  table.note_answer(R"({"jsonrpc":"2.0","id":7,"method":"sampling/x"})");  // a shell request
  table.note_answer(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  table.note_answer(R"({"jsonrpc":"2.0","id":99,"result":{}})");  // matches nothing
  table.note_answer("not json");
  EXPECT_EQ(table.size(), 4u);

  table.note_answer(R"({"jsonrpc":"2.0","id":"7","result":{}})");  // the text, not the number
  EXPECT_FALSE(table.method_of(R"("7")"));
  EXPECT_EQ(table.method_of("7"), "tools/call");
  table.note_answer(R"({"id": null, "error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_FALSE(table.method_of("null"));
  table.note_answer(R"({"id":"d","result":{}})");  // the first answer takes the entry
  EXPECT_EQ(table.size(), 1u);
}

TEST(PendingRequests, AnswersEachPendingRequestOnceWithTheExactError) {
  EXPECT_EQ(error_answer("5", "initialize", kConnectionLost),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: lost the connection to Quelt."},)"
            R"("id":5,"jsonrpc":"2.0"})"
            "\n");
  EXPECT_EQ(error_answer(R"("c\"1")", "tools/call", kShellEnded),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: Quelt ended the connection )"
            R"(before the answer arrived. The call may or may not have run; check the current )"
            R"(state before retrying."},"id":"c\"1","jsonrpc":"2.0"})"
            "\n");
  EXPECT_EQ(error_answer("{not json", "ping", kShellEnded),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: Quelt ended the connection."},)"
            R"("id":null,"jsonrpc":"2.0"})"
            "\n");

  PendingRequests table;
  table.note_request(R"({"id":1,"method":"tools/call"})");
  table.note_request(R"({"id":"i","method":"initialize"})");
  auto answers = table.take_error_answers(kShellEnded);
  std::vector<std::string> expected{error_answer("\"i\"", "initialize", kShellEnded),
                                    error_answer("1", "tools/call", kShellEnded)};
  std::sort(answers.begin(), answers.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.take_error_answers(kShellEnded).empty());
}

}  // namespace
}  // namespace quelt::mcp
