// The traffic log of agent connections: at most 1,000 entries, oldest first, with ids that keep
// rising across clears, totals and per-tool and per-client statistics of ended calls. It has no
// lock of its own: the Bridge's state lock guards it. Every operation takes the time from its
// caller (milliseconds since 1970).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "agent/records.hpp"
#include "base/json_write.hpp"

namespace quelt::agent {

inline constexpr size_t kLogCapacity = 1000;
inline constexpr size_t kPayloadCharLimit = 50000;
inline constexpr size_t kRecentDurations = 500;

struct ToolStats {
  std::deque<std::uint64_t> recent;  // durations of the last 500 ended calls, oldest first
  std::uint64_t calls = 0;
  std::uint64_t errors = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t max_ms = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t last_at = 0;
};

struct ClientStats {
  std::uint64_t calls = 0;
  std::uint64_t errors = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t last_at = 0;
};

struct TrafficLog {
  std::deque<LogEntry> entries;
  std::map<std::string, ToolStats> tools;
  std::map<std::string, ClientStats> clients;
  std::uint64_t next_id = 0;
  Totals totals;
  std::uint64_t since = 0;
};

// How one tool call ended.
struct CallAnswer {
  json_io::OrderedJson result;
};
struct CallPageError {  // the page reported the failure
  std::string code;
  std::string text;
};
struct CallFailure {  // the shell ended the call without the page's answer
  std::string code;
  std::string message;
};
using CallOutcome = std::variant<CallAnswer, CallPageError, CallFailure>;

TrafficLog new_traffic_log(std::uint64_t now);
std::uint64_t push_log_entry(TrafficLog &log, LogEntry entry, std::uint64_t now);
std::uint64_t start_call_entry(TrafficLog &log, std::uint64_t session_id, const std::string &client,
                               const std::string &tool, const json_io::OrderedJson &args,
                               bool record, std::uint64_t now);
void finish_call_entry(TrafficLog &log, std::uint64_t id, const CallOutcome &outcome,
                       std::uint64_t bytes, std::uint64_t now);
void clear_traffic_log(TrafficLog &log, std::uint64_t now);

// Characters (Unicode scalar values) of UTF-8 text.
size_t char_count(std::string_view text);
// A text of more than 50,000 characters: its first 50,000 and "… (<n> more characters)".
std::string cut_payload_text(std::string_view text);
// A payload as recorded: the value itself, or the cut text of its compact JSON when longer.
json_io::OrderedJson payload_value(const json_io::OrderedJson &value);

// The list view: the JSON form without args, result, error and detail, plus "hasPayload".
json_io::OrderedJson log_entry_view(const LogEntry &entry);
// A copy whose args, result and error are replaced by "[redacted: <n> chars]".
LogEntry redact_entry(const LogEntry &entry);
// The compact JSON text of an entry.
std::string write_log_entry_json(const LogEntry &entry);

// UTC time text with milliseconds, e.g. 1970-01-01T00:00:00.000Z.
std::string iso_time_from_ms(std::uint64_t ms);

// Milliseconds since 1970 from the system clock; 0 before 1970.
std::uint64_t now_ms();

}  // namespace quelt::agent
