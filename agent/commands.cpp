#include "agent/commands.hpp"

#include "agent/bridge.hpp"
#include "agent/records.hpp"
#include "commands/replies.hpp"

namespace quelt::agent {

namespace {

// Agent access is not in this build: every command checks its arguments as the real one does
// and then answers "agent: not available in this build".
constexpr std::string_view kArea = "agent";

using commands::CommandArgs;
using commands::Reply;

Reply with_bridge(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  (void)bridge;
  return commands::not_available(kArea);
}

Reply agent_page_state(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(page_id, args.text("pageId"));
  QUELT_TRY(quelt_ready, args.flag("queltReady"));
  QUELT_TRY(switched_on, args.flag("switchedOn"));
  QUELT_TRY(locked, args.flag("locked"));
  (void)bridge, (void)page_id, (void)quelt_ready, (void)switched_on, (void)locked;
  return commands::not_available(kArea);
}

Reply agent_tool_result(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(call_id, args.text("callId"));
  QUELT_TRY(page_id, args.text("pageId"));
  QUELT_TRY(ok, args.flag("ok"));
  QUELT_TRY(result, args.optional_any("result"));
  QUELT_TRY(error, args.optional_text("error"));
  QUELT_TRY(stale, args.optional_flag("stale"));
  (void)bridge, (void)call_id, (void)page_id, (void)ok, (void)result, (void)error, (void)stale;
  return commands::not_available(kArea);
}

Reply agent_tools_changed(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(page_id, args.text("pageId"));
  QUELT_TRY(tools, args.read_with("tools", read_page_tools));
  (void)bridge, (void)page_id, (void)tools;
  return commands::not_available(kArea);
}

Reply agent_open_settings(const CommandArgs &) {
  return commands::not_available(kArea);
}

Reply agent_ui_pairing_info(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.unsigned_int("id"));
  (void)bridge, (void)id;
  return commands::not_available(kArea);
}

Reply agent_ui_pairing_decide(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.unsigned_int("id"));
  QUELT_TRY(decision, args.text("decision"));
  (void)bridge, (void)id, (void)decision;
  return commands::not_available(kArea);
}

Reply with_text_id(const CommandArgs &args) {
  QUELT_TRY(id, args.text("id"));
  (void)id;
  return commands::not_available(kArea);
}

Reply agent_ui_remove_allowed(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(path, args.text("path"));
  (void)bridge, (void)path;
  return commands::not_available(kArea);
}

Reply agent_ui_disconnect(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.optional_unsigned_int("id"));
  (void)bridge, (void)id;
  return commands::not_available(kArea);
}

Reply agent_ui_log_entry(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(id, args.unsigned_int("id"));
  (void)bridge, (void)id;
  return commands::not_available(kArea);
}

Reply agent_ui_set_recording(const CommandArgs &args) {
  QUELT_TRY(bridge, args.state<Bridge>("bridge"));
  QUELT_TRY(recording, args.flag("recording"));
  (void)bridge, (void)recording;
  return commands::not_available(kArea);
}

Reply agent_ui_export(const CommandArgs &args) {
  QUELT_TRY(format, args.text("format"));
  QUELT_TRY(redact, args.flag("redact"));
  (void)format, (void)redact;
  return commands::not_available(kArea);
}

Reply agent_ui_reveal_export(const CommandArgs &) {
  return commands::not_available(kArea);
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum commands::CommandWindow;
  using enum commands::RunMode;
  table.add({"agent_banner_ready", Main, Sync, with_bridge});
  table.add({"agent_disconnect_all", Main, Sync, with_bridge});
  table.add({"agent_page_state", Main, Sync, agent_page_state});
  table.add({"agent_tool_result", Main, Sync, agent_tool_result});
  table.add({"agent_tools_changed", Main, Sync, agent_tools_changed});
  table.add({"agent_open_settings", Main, Task, agent_open_settings});
  table.add({"agent_ui_state", Agent, Sync, with_bridge});
  table.add({"agent_ui_pairing_info", Agent, Sync, agent_ui_pairing_info});
  table.add({"agent_ui_pairing_decide", Agent, Sync, agent_ui_pairing_decide});
  table.add({"agent_ui_add_to_client", Agent, Serial, with_text_id});
  table.add({"agent_ui_remove_allowed", Agent, Serial, agent_ui_remove_allowed});
  table.add({"agent_ui_disconnect", Agent, Sync, agent_ui_disconnect});
  table.add({"agent_ui_open_client_link", Agent, Task, with_text_id});
  table.add({"agent_ui_log_entry", Agent, Sync, agent_ui_log_entry});
  table.add({"agent_ui_clear_log", Agent, Sync, with_bridge});
  table.add({"agent_ui_set_recording", Agent, Serial, agent_ui_set_recording});
  table.add({"agent_ui_export", Agent, Task, agent_ui_export});
  table.add({"agent_ui_reveal_export", Agent, Sync, agent_ui_reveal_export});
}

}  // namespace quelt::agent
