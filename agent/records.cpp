/*
 * Turns agent records into JSON and reads page tools from it. Reading is driven by a table that
 * pairs each JSON key with a struct member and a reader. Writing takes two shapes: records holding
 * a file path go through `write_json`, which can fail, while the others use `to_json`, which
 * returns no error. Enum values become fixed words through the `_text` functions, which the
 * writers call. The functions share no state.
 */
#include "agent/records.hpp"

#include "base/json_record.hpp"

namespace quelt::agent {

using namespace quelt::json_io;

OrderedJson default_tool_input_schema() {
  OrderedJson schema = OrderedJson::object();
  schema["type"] = "object";
  schema["properties"] = OrderedJson::object();
  return schema;
}

// Only `name` and `hash` must be present. A missing `inputSchema` leaves the default from
// `default_tool_input_schema`, whereas a null one is read as a value and replaces it; null
// `annotations` count as none.
Status from_json(const JsonView &value, PageTool &out) {
  static constexpr Field<PageTool> fields[] = {
      required<&PageTool::name, read_text>("name"),
      defaulted<&PageTool::description, read_text>("description"),
      defaulted<&PageTool::input_schema, read_any_ordered>("inputSchema"),
      defaulted<&PageTool::annotations, read_nullable<read_any_ordered>>("annotations"),
      required<&PageTool::hash, read_text>("hash"),
  };
  return read_record(value, "PageTool", fields, out);
}

Result<std::vector<PageTool>> read_page_tools(const JsonView &value) {
  return read_list<read_as<PageTool>>(value);
}

void to_json(OrderedJson &out, const Signer &value) {
  out = OrderedJson::object();
  out["name"] = value.name;
  out["id"] = value.id;
}

Result<OrderedJson> write_json(const ClientIdentity &value) {
  // Converted first, so a path that is not valid UTF-8 returns the error before any object is
  // built.
  QUELT_TRY(path, path_value(value.path));
  OrderedJson out = OrderedJson::object();
  out["pid"] = value.pid;
  out["path"] = std::move(path);
  out["name"] = value.name;
  // Both arms are spelled as OrderedJson because a conditional needs one common type; the key is
  // written either way.
  out["signer"] = value.signer ? OrderedJson(*value.signer) : OrderedJson(nullptr);
  out["interpreter"] = value.interpreter;
  out["launchedBy"] = value.launched_by ? OrderedJson(*value.launched_by) : OrderedJson(nullptr);
  return out;
}

std::string_view approval_state_text(ApprovalState state) {
  switch (state) {
    case ApprovalState::Pending:
      return "pending";
    case ApprovalState::Connection:
      return "connection";
    case ApprovalState::Listed:
      return "listed";
    case ApprovalState::Denied:
      return "denied";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; a new state without a
  // case would also be reported as pending.
  return "pending";
}

void to_json(OrderedJson &out, ApprovalState value) {
  out = approval_state_text(value);
}

Result<OrderedJson> write_json(const AllowedProgram &value) {
  QUELT_TRY(path, path_value(value.path));
  OrderedJson out = OrderedJson::object();
  out["name"] = value.name;
  out["path"] = std::move(path);
  out["signerName"] = value.signer_name;
  out["signerId"] = value.signer_id;
  out["addedAt"] = value.added_at;
  return out;
}

std::string_view log_kind_text(LogKind kind) {
  switch (kind) {
    case LogKind::Call:
      return "call";
    case LogKind::ToolsList:
      return "tools_list";
    case LogKind::ListChanged:
      return "list_changed";
    case LogKind::Session:
      return "session";
    case LogKind::Note:
      return "note";
  }
  return "note";
}

std::string_view log_status_text(LogStatus status) {
  switch (status) {
    case LogStatus::Running:
      return "running";
    case LogStatus::Ok:
      return "ok";
    case LogStatus::Error:
      return "error";
    case LogStatus::Info:
      return "info";
  }
  return "info";
}

// Assigning a new object first drops whatever `out` held. The optional members are tested for
// presence, not for their value: a `duration_ms` of 0 is written as "durationMs": 0, and an empty
// `error` as "".
void to_json(OrderedJson &out, const LogEntry &value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["at"] = value.at;
  out["kind"] = log_kind_text(value.kind);
  out["status"] = log_status_text(value.status);
  out["title"] = value.title;
  if (value.session_id) out["sessionId"] = *value.session_id;
  if (value.client) out["client"] = *value.client;
  if (value.tool) out["tool"] = *value.tool;
  if (value.args) out["args"] = *value.args;
  if (value.result) out["result"] = *value.result;
  if (value.error) out["error"] = *value.error;
  if (value.code) out["code"] = *value.code;
  if (value.duration_ms) out["durationMs"] = *value.duration_ms;
  if (value.bytes) out["bytes"] = *value.bytes;
  if (value.payload_omitted) out["payloadOmitted"] = true;
  if (value.detail) out["detail"] = *value.detail;
}

// Zero counters are written too, so a reader finds the same keys before the first call.
void to_json(OrderedJson &out, const Totals &value) {
  out = OrderedJson::object();
  out["calls"] = value.calls;
  out["errors"] = value.errors;
  out["toolsLists"] = value.tools_lists;
  out["listChanged"] = value.list_changed;
}

}  // namespace quelt::agent
