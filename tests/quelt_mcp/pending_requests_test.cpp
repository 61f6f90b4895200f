// The relay's table of requests on their way to the shell, and its own answers when the
// connection to the shell ends.
#include "quelt-mcp/pending_requests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quelt::mcp {
namespace {

// nested(2) gives "[[]]": the count is the number of arrays open at the innermost point. It must
// be at least 1, since 0 gives an empty text and would leave the member it is put after without a
// value.
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(PendingRequests, RecordsClientRequestsByTheTextOfTheirId) {
  // A key is the JSON text of the id, quotes included, so the number 7 and the text "7" are
  // different keys. Even an empty text id would have a key of two quotes, which leaves the empty
  // key free to mean "nothing recorded".
  struct Case {
    std::string line;
    std::string key;  // empty: nothing recorded
    std::string method;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "7", "tools/list"},
      {R"(  { "id" : "7", "method" : "ping" }  )", R"("7")", "ping"},  // a text id, spaces
      {R"({"id":null,"method":"initialize"})", "null", "initialize"},
      {R"({"id":{"b":[1, 2],"a":"}"},"method":"x"})", R"({"b":[1, 2],"a":"}"})", "x"},
      {R"({"id":"\u00e9","method":"x"})", R"("\u00e9")", "x"},
      {R"({"id":123456789012345678901234567890,"method":"x"})", "123456789012345678901234567890",
       "x"},
      {R"({"id":-1.50E+2,"method":"x"})", "-1.50E+2", "x"},
      {R"({"method":"x","id":1,"id":"2"})", R"("2")", "x"},  // repeated: the last, as the shell
      {R"({"params":{"id":3},"\u0069d":4,"method":"x"})", "4", "x"},
      {"\xEF\xBB\xBF"
       R"({"id":1,"method":"x"})",
       "", ""},  // the shell refuses the mark
      {R"({"id":1,"method":"x","params":)" + nested(126) + "}", "1", "x"},  // 127 levels
      {R"({"id":1,"method":"x","params":)" + nested(127) + "}", "", ""},    // 128: not JSON
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", ""},
      {R"({"id":1,"method":5})", "", ""},
      {R"({"id":1})", "", ""},
      {R"([{"id":1,"method":"x"}])", "", ""},
      {R"({"id":1,"method":"x"} {})", "", ""},
      {std::string(R"({"id":1,"method":"x"})") + '\0' + "{}", "", ""},
      {"not json", "", ""},
      {"", "", ""},
  };
  // A fresh table for each line makes the size, 0 or 1, speak for that line alone.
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
  // Five requests make four entries: 7, "7" and null are separate keys, while the two with "d"
  // share one.
  table.note_request(R"({"id":7,"method":"tools/call"})");
  table.note_request(R"({"id":"7","method":"ping"})");
  table.note_request(R"({"id":null,"method":"initialize"})");
  table.note_request(R"({"id":"d","method":"first"})");
  table.note_request(R"({"id":"d","method":"second"})");  // same id: the later method
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.method_of(R"("d")"), "second");

  // The id 7 is pending here, so it is the method member that keeps this line from taking the
  // entry. Ids chosen by the shell may equal the client's, and dropping the entry would leave the
  // client's call without an answer if the connection ended.
  table.note_answer(R"({"jsonrpc":"2.0","id":7,"method":"sampling/x"})");  // a shell request
  table.note_answer(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  table.note_answer(R"({"jsonrpc":"2.0","id":99,"result":{}})");  // matches nothing
  table.note_answer("not json");
  EXPECT_EQ(table.size(), 4u);

  table.note_answer(R"({"jsonrpc":"2.0","id":"7","result":{}})");  // the text, not the number
  EXPECT_FALSE(table.method_of(R"("7")"));
  EXPECT_EQ(table.method_of("7"), "tools/call");
  // The space before null is not part of the key: the id is looked up as null, the text under
  // which the initialize request was recorded.
  table.note_answer(R"({"id": null, "error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_FALSE(table.method_of("null"));
  // Both requests with "d" are settled here, because the second replaced the first's method
  // instead of adding an entry. The number 7 is what remains.
  table.note_answer(R"({"id":"d","result":{}})");  // the first answer takes the entry
  EXPECT_EQ(table.size(), 1u);

  // An answer carrying a page's value of 126 levels nests 128 deep; it still takes its entry.
  // One with text after the value takes nothing.
  table.note_request(R"({"id":"deep","method":"tools/call"})");
  table.note_request(R"({"id":"nul","method":"tools/call"})");
  // Appending the NUL to a std::string keeps it and the "x" in the line. In a plain C string the
  // line would stop at the NUL and be a valid answer, which would take the entry.
  table.note_answer(std::string(R"({"id":"nul","result":{}})") + '\0' + "x");
  // The depth is the outer object, the result, structuredContent and 125 arrays: 3 + 125 = 128, a
  // depth at which a request is refused. The id stands last, so it is found only by reading past
  // the deep value.
  table.note_answer(R"({"result":{"structuredContent":{"a":)" + nested(125) + R"(}},"id":"deep"})");
  EXPECT_FALSE(table.method_of(R"("deep")"));
  EXPECT_EQ(table.method_of(R"("nul")"), "tools/call");
}

// Ids beyond 64 bits that one double would hold alike: each has its entry, the shell's answer
// (which echoes the id's text) removes only its own, and the relay's answer gives the digits.
TEST(PendingRequests, IdsBeyond64BitsKeepTheirDigits) {
  // The two differ in the last of 30 digits, far beyond the roughly 17 a double can tell apart, so
  // a table keyed by number would merge them.
  const std::string big = "123456789012345678901234567890";
  const std::string next = "123456789012345678901234567891";
  PendingRequests table;
  table.note_request(R"({"jsonrpc":"2.0","id":)" + big + R"(,"method":"tools/call"})");
  table.note_request(R"({"jsonrpc":"2.0","id":)" + next + R"(,"method":"ping"})");
  // 1e2 and 100 are equal as numbers but differ as text, so they make two entries, and the answer
  // to 100 below must leave 1e2 pending.
  table.note_request(R"({"jsonrpc":"2.0","id":1e2,"method":"a"})");
  table.note_request(R"({"jsonrpc":"2.0","id":100,"method":"b"})");
  EXPECT_EQ(table.size(), 4u);
  table.note_answer(R"({"jsonrpc":"2.0","id":)" + next + R"(,"result":{}})");
  table.note_answer(R"({"jsonrpc":"2.0","id":100,"result":{}})");
  auto answers = table.take_error_answers(kConnectionLost);
  std::sort(answers.begin(), answers.end());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], error_answer(big, "tools/call", kConnectionLost));
  // The comma after the digits shows that the id is written whole and without quotes.
  EXPECT_NE(answers[0].find(R"("id":)" + big + ","), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find(R"("id":1e2,)"), std::string::npos) << answers[1];
}

TEST(PendingRequests, AnswersEachPendingRequestOnceWithTheExactError) {
  EXPECT_EQ(error_answer("5", "initialize", kConnectionLost),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: lost the connection to Quelt."},)"
            R"("id":5,"jsonrpc":"2.0"})"
            "\n");
  // A tool call gets the longer message because it may already have had an effect. The id goes in
  // as its own JSON text, so the escaped quote stays escaped.
  EXPECT_EQ(error_answer(R"("c\"1")", "tools/call", kShellEnded),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: Quelt ended the connection )"
            R"(before the answer arrived. The call may or may not have run; check the current )"
            R"(state before retrying."},"id":"c\"1","jsonrpc":"2.0"})"
            "\n");
  EXPECT_EQ(error_answer("123456789012345678901234567890", "ping", kShellEnded),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: Quelt ended the connection."},)"
            R"("id":123456789012345678901234567890,"jsonrpc":"2.0"})"
            "\n");
  // A key that is not JSON is answered with a null id; copied in as it stands, it would make the
  // whole line unreadable to the client.
  EXPECT_EQ(error_answer("{not json", "ping", kShellEnded),
            R"({"error":{"code":-32603,"message":"Quelt Desktop: Quelt ended the connection."},)"
            R"("id":null,"jsonrpc":"2.0"})"
            "\n");

  PendingRequests table;
  table.note_request(R"({"id":1,"method":"tools/call"})");
  table.note_request(R"({"id":"i","method":"initialize"})");
  auto answers = table.take_error_answers(kShellEnded);
  // The exact wording is checked above, so building the expected lines with error_answer leaves
  // this part to check that each id keeps its own method. Both lists are sorted because the table
  // promises no order.
  std::vector<std::string> expected{error_answer("\"i\"", "initialize", kShellEnded),
                                    error_answer("1", "tools/call", kShellEnded)};
  std::sort(answers.begin(), answers.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(table.size(), 0u);
  // Taking the answers emptied the table, so a second call cannot answer a request twice.
  EXPECT_TRUE(table.take_error_answers(kShellEnded).empty());
}

}  // namespace
}  // namespace quelt::mcp
