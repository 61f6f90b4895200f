/*
 * Keeps the bounded list of log entries and the running statistics of ended calls. A call enters
 * through start_call_entry, which hands out an id, and finish_call_entry uses that id to fill in
 * the outcome and count the call. Totals and the tool and client rows therefore cover ended calls,
 * while list events are counted as they are pushed. The remaining functions shape payloads, views,
 * redacted copies and time text.
 */
#include "agent/traffic_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/utf8_prefix.hpp"

namespace quelt::agent {

using json_io::OrderedJson;

namespace {

// Adds one ended call to the totals, its tool's row and its client's row; a missing name is
// counted under the empty key. Only the recent durations are bounded, so max_ms and the sums reach
// back to the last clear.
void count_end(TrafficLog &log, const LogEntry &entry, bool failed, std::uint64_t duration,
               std::uint64_t bytes, std::uint64_t now) {
  log.totals.calls += 1;
  if (failed) log.totals.errors += 1;
  ToolStats &tool = log.tools[entry.tool.value_or("")];
  tool.calls += 1;
  if (failed) tool.errors += 1;
  tool.total_ms += duration;
  tool.max_ms = std::max(tool.max_ms, duration);
  tool.total_bytes += bytes;
  tool.recent.push_back(duration);
  while (tool.recent.size() > kRecentDurations) tool.recent.pop_front();
  tool.last_at = now;
  ClientStats &client = log.clients[entry.client.value_or("")];
  client.calls += 1;
  if (failed) client.errors += 1;
  client.total_ms += duration;
  client.last_at = now;
}

}  // namespace

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx): "é" is C3 A9 and
// counts as 1.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Exactly 50,000 characters stay whole; 50,003 become the first 50,000 and "… (3 more
// characters)".
std::string cut_payload_text(std::string_view text) {
  size_t chars = char_count(text);
  if (chars <= kPayloadCharLimit) return std::string(text);
  std::string out(utf8_prefix(text, kPayloadCharLimit));
  out += fmt::format("\u2026 ({} more characters)", chars - kPayloadCharLimit);
  return out;
}

// The limit applies to the compact JSON text, so an object that is too long is recorded as a JSON
// string, no longer as an object.
OrderedJson payload_value(const OrderedJson &value) {
  std::string text = json_io::dump_compact(value);
  if (char_count(text) <= kPayloadCharLimit) return value;
  return cut_payload_text(text);
}

TrafficLog new_traffic_log(std::uint64_t now) {
  TrafficLog log;
  log.since = now;
  return log;
}

// Overwrites the caller's id and time. Ids start at 1, and when the log is full the oldest entry
// goes.
std::uint64_t push_log_entry(TrafficLog &log, LogEntry entry, std::uint64_t now) {
  entry.id = ++log.next_id;
  entry.at = now;
  if (entry.kind == LogKind::ToolsList) log.totals.tools_lists += 1;
  if (entry.kind == LogKind::ListChanged) log.totals.list_changed += 1;
  log.entries.push_back(std::move(entry));
  while (log.entries.size() > kLogCapacity) log.entries.pop_front();
  return log.next_id;
}

std::uint64_t start_call_entry(TrafficLog &log, std::uint64_t session_id, const std::string &client,
                               const std::string &tool, const OrderedJson &args, bool record,
                               std::uint64_t now) {
  LogEntry entry;
  entry.kind = LogKind::Call;
  entry.status = LogStatus::Running;
  entry.title = tool;
  entry.tool = tool;
  entry.client = client;
  entry.session_id = session_id;
  // The choice is fixed in the entry here; finish_call_entry follows payload_omitted, so changing
  // the setting during a call does not affect it.
  if (record)
    entry.args = payload_value(args);
  else
    entry.payload_omitted = true;
  return push_log_entry(log, std::move(entry), now);
}

void finish_call_entry(TrafficLog &log, std::uint64_t id, const CallOutcome &outcome,
                       std::uint64_t bytes, std::uint64_t now) {
  // Searched from the newest end, where a call that has just ended is likely to be. An id no
  // longer in the log, as after a clear, changes nothing, statistics included.
  auto it = std::find_if(log.entries.rbegin(), log.entries.rend(),
                         [&](const LogEntry &e) { return e.id == id; });
  if (it == log.entries.rend()) return;
  LogEntry &entry = *it;
  // The system clock can be set back during a call; the duration is then 0 instead of wrapping
  // around as an unsigned value.
  std::uint64_t duration = now > entry.at ? now - entry.at : 0;
  entry.duration_ms = duration;
  entry.bytes = bytes;
  bool failed = true;
  if (auto *answer = std::get_if<CallAnswer>(&outcome)) {
    failed = false;
    entry.status = LogStatus::Ok;
    if (!entry.payload_omitted) entry.result = payload_value(answer->result);
  } else if (auto *page = std::get_if<CallPageError>(&outcome)) {
    entry.status = LogStatus::Error;
    entry.code = page->code;
    if (!entry.payload_omitted) entry.error = cut_payload_text(page->text);
  } else {
    const auto &failure = std::get<CallFailure>(outcome);
    entry.status = LogStatus::Error;
    entry.code = failure.code;
    // The shell's own message is kept even when payloads are omitted, unlike the page's text
    // above.
    entry.error = cut_payload_text(failure.message);
  }
  LogEntry copy_for_stats;
  copy_for_stats.tool = entry.tool;
  copy_for_stats.client = entry.client;
  count_end(log, copy_for_stats, failed, duration, bytes, now);
}

// next_id is left alone, so the id of a call still running cannot match an entry made after the
// clear.
void clear_traffic_log(TrafficLog &log, std::uint64_t now) {
  log.entries.clear();
  log.tools.clear();
  log.clients.clear();
  log.totals = Totals{};
  log.since = now;
  LogEntry note;
  note.kind = LogKind::Note;
  note.status = LogStatus::Info;
  note.title = "log cleared";
  push_log_entry(log, std::move(note), now);
}

OrderedJson log_entry_view(const LogEntry &entry) {
  LogEntry lean = entry;
  bool has_payload = entry.args || entry.result || entry.error || entry.detail;
  lean.args.reset();
  lean.result.reset();
  lean.error.reset();
  lean.detail.reset();
  OrderedJson out = lean;
  out["hasPayload"] = has_payload;
  return out;
}

// Lengths are those of the recorded form: the argument string "abc" counts 5 with its JSON quotes,
// while an error text abc counts 3.
LogEntry redact_entry(const LogEntry &entry) {
  LogEntry out = entry;
  auto marker = [](size_t n) { return fmt::format("[redacted: {} chars]", n); };
  if (out.args) out.args = marker(char_count(json_io::dump_compact(*out.args)));
  if (out.result) out.result = marker(char_count(json_io::dump_compact(*out.result)));
  if (out.error) out.error = marker(char_count(*out.error));
  return out;
}

std::string write_log_entry_json(const LogEntry &entry) {
  return json_io::dump_compact(OrderedJson(entry));
}

// Splits off whole days for the calendar date and formats the rest: 90061001 is one day plus
// 3661001 ms, giving 1970-01-02T01:01:01.001Z.
std::string iso_time_from_ms(std::uint64_t ms) {
  using namespace std::chrono;
  sys_days day{days{static_cast<std::int64_t>(ms / 86400000)}};
  year_month_day date{day};
  std::uint64_t rest = ms % 86400000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
}

}  // namespace quelt::agent
