/*
 * Connects the page commands of agent access to the bridge. A typical handler fetches the shared
 * Bridge, reads its typed arguments, calls one bridge function and wraps the outcome as a reply; a
 * missing state or a bad argument ends it before the bridge is changed. register_commands binds
 * each handler to a name, a window class and a run mode. Main-window commands report what the page
 * does, while agent-window commands show and change sessions, permissions and the traffic log. The
 * approval commands also check which window is calling.
 */
#include "agent/commands.hpp"

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "agent/bridge_views.hpp"
#include "agent/client_commands.hpp"
#include "agent/client_registry.hpp"
#include "agent/console_texts.hpp"
#include "agent/console_windows.hpp"
#include "agent/page_reports.hpp"
#include "agent/records.hpp"
#include "agent/traffic_export.hpp"
#include "agent/window_services.hpp"
#include "base/json_write.hpp"
#include "commands/replies.hpp"
#include "platform/link_opener.hpp"

namespace quelt::agent {

namespace {

using commands::CommandArgs;
using commands::Reply;

Reply agent_banner_ready(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  push_clients_to_page(*bridge);
  return commands::nothing();
}

Reply agent_disconnect_all(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  // Passes no session id, the same form that agent_ui_disconnect passes on when its `id` is left
  // out.
  disconnect_sessions(*bridge, std::nullopt);
  return commands::nothing();
}

// All four values are read before the call, so a report with one bad field changes nothing in the
// bridge.
Reply agent_page_state(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(page_id, args.text("pageId"));
  QUELT_TRY(quelt_ready, args.flag("queltReady"));
  QUELT_TRY(switched_on, args.flag("switchedOn"));
  QUELT_TRY(locked, args.flag("locked"));
  apply_page_state(*bridge, page_id, quelt_ready, switched_on, locked);
  return commands::nothing();
}

// Brings a tool call's outcome from the page back to the bridge; the call id and page id together
// say which call is answered and by which page.
Reply agent_tool_result(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(call_id, args.text("callId"));
  QUELT_TRY(page_id, args.text("pageId"));
  QUELT_TRY(ok, args.flag("ok"));
  QUELT_TRY(result, args.optional_any("result"));
  QUELT_TRY(error, args.optional_text("error"));
  QUELT_TRY(stale, args.optional_flag("stale"));
  std::optional<json_io::OrderedJson> value;
  // A result that was left out stays nullopt, so page_answer can tell it from a value that is
  // present.
  if (result) value = json_io::OrderedJson(*result);
  // An answer without `stale` counts as not stale.
  deliver_tool_result(*bridge, call_id, page_id,
                      page_answer(ok, std::move(value), error, stale.value_or(false)));
  return commands::nothing();
}

Reply agent_tools_changed(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(page_id, args.text("pageId"));
  // The list is read in full before set_page_tools runs, so a malformed list is refused and the
  // page's earlier tools stay in place.
  QUELT_TRY(tools, args.read_with("tools", read_page_tools));
  set_page_tools(*bridge, page_id, std::move(tools));
  return commands::nothing();
}

Reply agent_open_settings(const CommandArgs &args) {
  open_agent_settings_window(args.app());
  return commands::nothing();
}

// The bridge's snapshot for the agent windows, with quelt-mcp beside the shell, the agent
// clients' rows and the effective UI language.
Reply agent_ui_state(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  // The bridge supplies the base object; the keys `shim`, `clients` and `language` are then set on
  // top and would replace entries of the same name.
  OrderedJson state = bridge_ui_state(*bridge);
  const auto shim = quelt_mcp_path();
  // A path that is no UTF-8 text cannot be shown; it is reported as no path.
  auto shown = shim ? json_io::path_value(*shim) : Result<OrderedJson>(make_error("no path"));
  // With an error code, exists() reports a failure as false instead of throwing out of the
  // handler.
  std::error_code ec;
  OrderedJson shim_state = OrderedJson::object();
  // `path` and `exists` are worked out separately, so a path that cannot be shown is null even
  // when the file is there.
  shim_state["path"] = shown.ok() ? std::move(shown).value() : OrderedJson(nullptr);
  shim_state["exists"] = shim && std::filesystem::exists(*shim, ec);
  state["shim"] = std::move(shim_state);
  // The rows compare each client's command with the shim path, so without that path the list is
  // empty.
  state["clients"] = shim ? OrderedJson(list_agent_clients(*shim)) : OrderedJson::array();
  state["language"] = std::string(agent_language_code());
  return commands::CommandReply(std::move(state));
}

// The approval window of session `id` is labelled "agent-pairing-<id>"; no other window may
// read or answer its request.
Status require_pairing_window(const CommandArgs &args, std::uint64_t id) {
  // The id comes from the page's arguments but the label from the call itself: a window labelled
  // "agent-pairing-7" that asks for id 8 is refused.
  if (args.call().window_label != "agent-pairing-" + std::to_string(id))
    return make_error("not this window's request");
  return Status();
}

Reply agent_ui_pairing_info(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.unsigned_int("id"));
  QUELT_CHECK(require_pairing_window(args, id));
  auto info = pairing_info(*bridge, id);
  // The session may have ended while its approval window was still open, so a missing record is
  // answered with an error.
  if (!info) return make_error("the client is gone");
  return commands::CommandReply(std::move(*info));
}

Reply agent_ui_pairing_decide(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.unsigned_int("id"));
  QUELT_TRY(decision, args.text("decision"));
  // Must come before decide_approval, so that a window cannot settle another session's request.
  QUELT_CHECK(require_pairing_window(args, id));
  // The text is mapped to a code first; an unknown word returns from the last branch, and the
  // request is left undecided.
  std::uint8_t code = 0;
  if (decision == "connection")
    code = kDecideConnection;
  else if (decision == "always")
    code = kDecideAlways;
  else if (decision == "deny")
    code = kDecideDeny;
  else
    return make_error("unknown decision");
  decide_approval(*bridge, id, code);
  return commands::nothing();
}

Reply agent_ui_remove_allowed(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(path, args.text("path"));
  remove_allowed_program(*bridge, path);
  return commands::nothing();
}

Reply agent_ui_disconnect(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  // The id is optional: with one, that session is meant; without one, the call is the same as in
  // agent_disconnect_all.
  QUELT_TRY(id, args.optional_unsigned_int("id"));
  disconnect_sessions(*bridge, id);
  return commands::nothing();
}

Reply agent_ui_log_entry(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.unsigned_int("id"));
  auto entry = traffic_log_entry(*bridge, id);
  // An id with no entry gives an empty reply and no error, unlike the approval commands; the page
  // has to handle both.
  if (!entry) return commands::nothing();
  return commands::CommandReply(std::move(*entry));
}

Reply agent_ui_clear_log(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  clear_bridge_log(*bridge);
  return commands::nothing();
}

Reply agent_ui_set_recording(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(recording, args.flag("recording"));
  set_record_payloads(*bridge, recording);
  return commands::nothing();
}

Reply agent_ui_export(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  // LastExport is handed to the export and is the same state that agent_ui_reveal_export reads
  // later, so revealing works only after an export.
  QUELT_TRY(last, args.state<LastExport>("app"));
  QUELT_TRY(format, args.text("format"));
  QUELT_TRY(redact, args.flag("redact"));
  // The folder is resolved before the export starts; if that fails, no document is written.
  QUELT_TRY(folder, export_folder());
  QUELT_TRY(path, export_traffic_log(*bridge, *last, format, redact, folder));
  return commands::CommandReply(OrderedJson(path.string()));
}

// Opens the folder of the last export in the file manager (through the desktop's opener).
Reply agent_ui_reveal_export(const CommandArgs &args) {
  QUELT_TRY(last, args.state<LastExport>("app"));
  auto path = last_export_path(*last);
  if (!path) return make_error("nothing exported yet");
  // The opener gets the containing folder, not the file, so the exported document itself is not
  // launched.
  QUELT_CHECK(platform::open_link_with_os(path->parent_path().string()));
  return commands::nothing();
}

}  // namespace

// The window class decides which pages a command is meant for: Main for the page's own reports,
// Agent for the agent windows. Task commands run on the blocking pool, which suits the export's
// file work and the wait for the desktop's opener. A new handler is reachable only once it has a
// row here or in register_client_commands.
void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"agent_banner_ready", Main, Sync, agent_banner_ready});
  table.add({"agent_disconnect_all", Main, Sync, agent_disconnect_all});
  table.add({"agent_page_state", Main, Sync, agent_page_state});
  table.add({"agent_tool_result", Main, Sync, agent_tool_result});
  table.add({"agent_tools_changed", Main, Sync, agent_tools_changed});
  table.add({"agent_open_settings", Main, Task, agent_open_settings});
  table.add({"agent_ui_state", Agent, Sync, agent_ui_state});
  table.add({"agent_ui_pairing_info", Agent, Sync, agent_ui_pairing_info});
  table.add({"agent_ui_pairing_decide", Agent, Sync, agent_ui_pairing_decide});
  register_client_commands(table);
  table.add({"agent_ui_remove_allowed", Agent, Serial, agent_ui_remove_allowed});
  table.add({"agent_ui_disconnect", Agent, Sync, agent_ui_disconnect});
  table.add({"agent_ui_log_entry", Agent, Sync, agent_ui_log_entry});
  table.add({"agent_ui_clear_log", Agent, Sync, agent_ui_clear_log});
  table.add({"agent_ui_set_recording", Agent, Serial, agent_ui_set_recording});
  table.add({"agent_ui_export", Agent, Task, agent_ui_export});
  table.add({"agent_ui_reveal_export", Agent, Task, agent_ui_reveal_export});
}

}  // namespace quelt::agent
