// Records of the agent bridge and the agent console (page tools, agent clients, always-allowed
// programs, the traffic log) and their JSON forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_view.hpp"
#include "base/json_write.hpp"
#include "base/result.hpp"

namespace quelt::agent {

// The input schema a page tool has when the page gives none: {"type":"object","properties":{}}.
json_io::OrderedJson default_tool_input_schema();

// One tool that the page offers to agents (elements of `tools` of agent_tools_changed).
struct PageTool {
  std::string name;
  std::string description;                                          // empty when not given
  json_io::OrderedJson input_schema = default_tool_input_schema();  // an explicit null stays null
  std::optional<json_io::OrderedJson> annotations;                  // absent or null: none
  std::string hash;
};
Status from_json(const json_io::JsonView &value, PageTool &out);

// The `tools` argument: an array of PageTool records, each as object or array.
Result<std::vector<PageTool>> read_page_tools(const json_io::JsonView &value);

struct Signer {
  std::string name;
  std::string id;
};
void to_json(json_io::OrderedJson &out, const Signer &value);

// The identified program behind an agent connection.
struct ClientIdentity {
  std::uint32_t pid = 0;
  std::filesystem::path path;
  std::string name;
  std::optional<Signer> signer;  // written as null when absent
  bool interpreter = false;
  std::optional<std::string> launched_by;  // written as null when absent
};
// Fails with "path contains invalid UTF-8 characters".
Result<json_io::OrderedJson> write_json(const ClientIdentity &value);

enum class ApprovalState { Pending, Connection, Listed, Denied };
std::string_view approval_state_text(ApprovalState state);  // "pending", "connection", ...
void to_json(json_io::OrderedJson &out, ApprovalState value);

// An always-allowed agent program (`allowed` of agent-access.json).
struct AllowedProgram {
  std::string name;
  std::filesystem::path path;
  std::string signer_name;
  std::string signer_id;
  std::uint64_t added_at = 0;  // milliseconds since 1970
};
// Fails with "path contains invalid UTF-8 characters".
Result<json_io::OrderedJson> write_json(const AllowedProgram &value);

enum class LogKind { Call, ToolsList, ListChanged, Session, Note };
enum class LogStatus { Running, Ok, Error, Info };
std::string_view log_kind_text(LogKind kind);        // "call", "tools_list", ...
std::string_view log_status_text(LogStatus status);  // "running", "ok", "error", "info"

// One entry of the agent traffic log. Absent optional members are left out when written;
// `payload_omitted` is written only when true.
struct LogEntry {
  std::uint64_t id = 0;
  std::uint64_t at = 0;  // milliseconds since 1970
  LogKind kind = LogKind::Note;
  LogStatus status = LogStatus::Info;
  std::string title;
  std::optional<std::uint64_t> session_id;
  std::optional<std::string> client;
  std::optional<std::string> tool;
  std::optional<json_io::OrderedJson> args;
  std::optional<json_io::OrderedJson> result;
  std::optional<std::string> error;
  std::optional<std::string> code;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> bytes;
  bool payload_omitted = false;
  std::optional<json_io::OrderedJson> detail;
};
void to_json(json_io::OrderedJson &out, const LogEntry &value);

// Totals of the traffic statistics.
struct Totals {
  std::uint64_t calls = 0;
  std::uint64_t errors = 0;
  std::uint64_t tools_lists = 0;
  std::uint64_t list_changed = 0;
};
void to_json(json_io::OrderedJson &out, const Totals &value);

}  // namespace quelt::agent
