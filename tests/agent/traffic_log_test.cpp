// The traffic log (cap, ids across clears, payload recording and cutting, list view,
// redaction, time text) and its statistics (percentiles, averages, row order).
#include "agent/traffic_log.hpp"

#include <gtest/gtest.h>

#include "agent/traffic_stats.hpp"

namespace quelt::agent {
namespace {

using json_io::OrderedJson;

LogEntry note(const char *title) {
  LogEntry e;
  e.kind = LogKind::Note;
  e.title = title;
  return e;
}

TEST(TrafficLog, CapIdsAndClear) {
  TrafficLog log = new_traffic_log(7);
  // This call takes id 1 and stays open. The 1000 notes after it take ids 2 to 1001, and as the
  // log holds 1000 entries, the call is the one that drops out.
  std::uint64_t first_call = start_call_entry(log, 1, "c", "t", OrderedJson::object(), false, 10);
  for (int i = 0; i < 1000; ++i) push_log_entry(log, note("n"), 11);
  ASSERT_EQ(log.entries.size(), 1000u);
  EXPECT_EQ(log.entries.front().id, 2u);
  EXPECT_EQ(log.entries.back().id, 1001u);
  // The dropped call's end changes nothing, not even the totals.
  finish_call_entry(log, first_call, CallAnswer{1}, 3, 20);
  EXPECT_EQ(log.totals.calls, 0u);
  EXPECT_TRUE(log.tools.empty());

  LogEntry listing;
  listing.kind = LogKind::ToolsList;
  push_log_entry(log, listing, 12);
  EXPECT_EQ(log.totals.tools_lists, 1u);
  // Ids run on across a clear: the listing took 1002, so the note that the clear leaves behind
  // takes 1003. The totals go back to 0 and `since` takes the time of the clear.
  clear_traffic_log(log, 99);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, 1003u);
  EXPECT_EQ(log.entries[0].title, "log cleared");
  EXPECT_EQ(log.since, 99u);
  EXPECT_EQ(log.totals.tools_lists, 0u);
}

TEST(TrafficLog, RecordingDecidesWhatACallKeeps) {
  TrafficLog log = new_traffic_log(0);
  OrderedJson args = {{"q", 1}};
  // Not recorded: neither args nor result; a tool error keeps only its code, a shell failure
  // also its message.
  auto a = start_call_entry(log, 1, "c", "t", args, false, 100);
  finish_call_entry(log, a, CallAnswer{OrderedJson("r")}, 3, 150);
  auto b = start_call_entry(log, 1, "c", "t", args, false, 100);
  finish_call_entry(log, b, CallPageError{"NOT_FOUND", "missing"}, 3, 90);
  auto c = start_call_entry(log, 1, "c", "t", args, false, 100);
  finish_call_entry(log, c, CallFailure{"TIMEOUT", "late"}, 3, 100);
  auto d = start_call_entry(log, 1, "c", "t", args, true, 100);
  finish_call_entry(log, d, CallAnswer{OrderedJson("r")}, 3, 100);

  OrderedJson ea = log.entries[0], eb = log.entries[1], ec = log.entries[2], ed = log.entries[3];
  // The duration is 150 - 100 = 50. Comparing the whole text also fixes the order of the members
  // and shows that no args or result slipped in.
  EXPECT_EQ(
      json_io::dump_compact(ea),
      R"({"id":1,"at":100,"kind":"call","status":"ok","title":"t","sessionId":1,"client":"c","tool":"t","durationMs":50,"bytes":3,"payloadOmitted":true})");
  EXPECT_EQ(eb["durationMs"], 0);  // an end before the start counts 0
  EXPECT_EQ(eb["code"], "NOT_FOUND");
  EXPECT_FALSE(eb.contains("error"));
  EXPECT_EQ(ec["error"], "late");
  EXPECT_EQ(ed["args"], args);
  EXPECT_EQ(ed["result"], "r");
  EXPECT_EQ(log.totals.calls, 4u);
  // The tool error and the shell failure both count as errors, so two of the four calls do.
  EXPECT_EQ(log.totals.errors, 2u);

  // The list view only tells that a payload exists; the payload itself stays in the entry.
  OrderedJson view = log_entry_view(log.entries[3]);
  EXPECT_TRUE(view["hasPayload"].get<bool>());
  EXPECT_FALSE(view.contains("args"));
  // A note has no payload that could have been left out, so payloadOmitted is absent rather than
  // false.
  OrderedJson note_view = log_entry_view(note("x"));
  EXPECT_FALSE(note_view["hasPayload"].get<bool>());
  EXPECT_FALSE(note_view.contains("payloadOmitted"));
}

TEST(TrafficLog, PayloadCutAtFiftyThousandCharacters) {
  // Compact text of a string of k letters is k + 2 characters.
  OrderedJson exact = std::string(49998, 'a');
  // 49,998 letters and two quotes make exactly 50,000 characters, which still pass whole and keep
  // their JSON type.
  EXPECT_EQ(payload_value(exact), exact);
  OrderedJson over = std::string(49999, 'a');
  OrderedJson cut = payload_value(over);
  ASSERT_TRUE(cut.is_string());
  // The text has 50,001 characters, so just the closing quote is cut off and counted.
  EXPECT_TRUE(cut.get<std::string>().ends_with("\u2026 (1 more characters)"));
  // A cut never splits a character: the 50,000th character is "é" (two bytes).
  std::string text = std::string(49999, 'a') + "\u00e9" + "zz";
  std::string out = cut_payload_text(text);
  // The text has 50,002 characters but 50,003 bytes, so a limit or a remainder counted in bytes
  // would give another result.
  EXPECT_EQ(out, std::string(49999, 'a') + "\u00e9\u2026 (2 more characters)");
  EXPECT_EQ(cut_payload_text("short"), "short");
}

TEST(TrafficLog, RedactionCountsCharacters) {
  LogEntry e;
  e.kind = LogKind::Call;
  e.args = OrderedJson("\u00e9");
  e.error = "12345";
  e.code = "X";
  e.detail = OrderedJson{{"k", 1}};
  LogEntry r = redact_entry(e);
  // Args are counted as compact JSON text: the letter and its two quotes are 3 characters, though
  // 4 bytes. The error is plain text and counts without quotes.
  EXPECT_EQ(*r.args, "[redacted: 3 chars]");
  EXPECT_EQ(*r.error, "[redacted: 5 chars]");
  // A field that was absent stays absent, so the redacted entry does not claim a result.
  EXPECT_FALSE(r.result.has_value());
  EXPECT_EQ(*r.code, "X");
  EXPECT_EQ(*r.detail, *e.detail);
}

TEST(TrafficLog, IsoTime) {
  EXPECT_EQ(iso_time_from_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time_from_ms(1700000000123), "2023-11-14T22:13:20.123Z");
  // Month, hour, minute, second and milliseconds all need leading zeros here.
  EXPECT_EQ(iso_time_from_ms(1738310709042), "2025-01-31T08:05:09.042Z");
}

TEST(TrafficStats, Percentiles) {
  // The expected values are the sorted items at index n * p / 100, rounded down. For four
  // durations p50 is index 2, which is 30, and p95 is index 3, which is 40; with no durations the
  // answer is 0.
  struct Case {
    std::vector<std::uint64_t> durations;
    std::uint64_t p50, p95;
  } cases[] = {{{}, 0, 0}, {{7}, 7, 7}, {{10, 20}, 20, 20}, {{30, 10, 20, 40}, 30, 40}};
  for (const auto &c : cases) {
    ToolStats s;
    s.recent.assign(c.durations.begin(), c.durations.end());
    EXPECT_EQ(tool_percentile(s, 50), c.p50);
    EXPECT_EQ(tool_percentile(s, 95), c.p95);
  }
  ToolStats hundred;
  for (std::uint64_t i = 1; i <= 100; ++i) hundred.recent.push_back(i);
  EXPECT_EQ(tool_percentile(hundred, 50), 51u);
  EXPECT_EQ(tool_percentile(hundred, 95), 96u);
}

TEST(TrafficStats, RowsAndOrder) {
  TrafficLog log = new_traffic_log(5);
  // Finishes `n` calls of one tool, each started at 1000, so a tool's lastAt is 1000 plus its
  // longest duration here.
  auto calls = [&](const char *tool, const char *client, int n, bool fail, std::uint64_t ms) {
    for (int i = 0; i < n; ++i) {
      auto id = start_call_entry(log, 1, client, tool, OrderedJson::object(), false, 1000);
      if (fail)
        finish_call_entry(log, id, CallFailure{"X", "x"}, 2, 1000 + ms);
      else
        finish_call_entry(log, id, CallAnswer{nullptr}, 3, 1000 + ms);
    }
  };
  calls("b", "one", 5, false, 1);
  calls("a", "two", 5, false, 1);
  calls("c", "one", 6, false, 1);
  // With this call the seven durations add up to 6 + 994 = 1000, and 1000 / 7 is cut to 142. The
  // bytes are 6 * 3 + 2 = 20, cut to 2 per call.
  calls("c", "one", 1, true, 994);
  calls("Z", "three", 5, false, 1);
  calls("ab", "two", 5, false, 1);
  OrderedJson snap = traffic_snapshot(log);
  std::vector<std::string> order;
  for (const auto &row : snap["tools"]) order.push_back(row["tool"]);
  // The most called tool comes first. The others tie at 5 calls and follow by name in byte order,
  // which puts "Z" before "a".
  EXPECT_EQ(order, (std::vector<std::string>{"c", "Z", "a", "ab", "b"}));
  const OrderedJson &c = snap["tools"][0];
  EXPECT_EQ(
      json_io::dump_compact(c),
      R"({"tool":"c","calls":7,"errors":1,"errorRate":0.14285714285714285,"avgMs":142,"p50Ms":1,"p95Ms":994,"maxMs":994,"avgBytes":2,"lastAt":1994})");
  EXPECT_EQ(snap["clients"][0]["client"], "one");
  // Client "one" made 5 calls of b and 7 of c.
  EXPECT_EQ(snap["clients"][0]["calls"], 12);
  EXPECT_EQ(snap["since"], 5);
  EXPECT_EQ(json_io::dump_compact(snap["totals"]),
            R"({"calls":27,"errors":1,"toolsLists":0,"listChanged":0})");

  // Means, maximum and calls cover all calls; percentiles only the last 500.
  TrafficLog many = new_traffic_log(0);
  for (int i = 0; i < 600; ++i) {
    auto id = start_call_entry(many, 1, "c", "t", OrderedJson::object(), false, 0);
    // The 100 slow calls come first and so fall out of the last 500. Over all 600 calls p95 would
    // be 1000 instead of 10.
    finish_call_entry(many, id, CallAnswer{nullptr}, 0, i < 100 ? 1000 : 10);
  }
  OrderedJson row = traffic_snapshot(many)["tools"][0];
  EXPECT_EQ(row["calls"], 600);
  EXPECT_EQ(row["maxMs"], 1000);
  EXPECT_EQ(row["avgMs"], (100 * 1000 + 500 * 10) / 600);
  EXPECT_EQ(row["p95Ms"], 10);
}

}  // namespace
}  // namespace quelt::agent
