#include "app/command_table.hpp"

#include <array>

#include "agent/bridge.hpp"
#include "app/core_commands.hpp"
#include "app/system_browser.hpp"
#include "app/unavailable_services.hpp"
#include "base/json_kinds.hpp"
#include "base/records_agent.hpp"
#include "base/records_files.hpp"
#include "base/records_net.hpp"
#include "files/app_files.hpp"
#include "files/exchange_folders.hpp"
#include "hosted/hosted_requests.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "net/oauth_sessions.hpp"
#include "peer/dispatcher.hpp"
#include "peer/iroh_call.hpp"
#include "platform/folders.hpp"
#include "store/store_call.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::app {

namespace {

// Decodes one argument into `name`, or ends the body with the decoding error.
#define ARG(name, expr)                                                    \
  auto name##_decoded = (expr);                                            \
  if (!name##_decoded.ok()) return std::move(name##_decoded).take_error(); \
  auto &name = *name##_decoded

using Reply = Result<CommandReply>;

Reply nothing() {
  return CommandReply(std::monostate());
}

Reply bytes_reply(Result<Bytes> bytes) {
  if (!bytes.ok()) return std::move(bytes).take_error();
  return CommandReply(std::move(bytes).value());
}

// The web runtime made by the setup step; the application handle is always there, so its
// absence is reported under the key `app`.
Result<std::shared_ptr<web_bundle::WebRuntime>> web_runtime(const CommandArgs &args) {
  return args.state<web_bundle::WebRuntime>("app");
}

// ---- core -----------------------------------------------------------------------------------

Reply ui_language(const CommandArgs &args) {
  ARG(language, args.text("language"));
  ui_language_command(args.app(), language, platform::app_data_dir());
  return nothing();
}

Reply shell_log(const CommandArgs &args) {
  ARG(level, args.text("level"));
  ARG(message, args.text("message"));
  shell_log_command(level, message);
  return nothing();
}

Reply open_external_url(const CommandArgs &args) {
  ARG(url, args.text("url"));
  Status opened = open_external_url_command(url, open_in_system_browser);
  if (!opened.ok()) return std::move(opened).take_error();
  return nothing();
}

Reply report_boot_check(const CommandArgs &args) {
  ARG(result, args.any("result"));
  report_boot_check_command(result);
  return nothing();
}

Reply web_updates_info(const CommandArgs &args) {
  auto active = args.app().state<web_bundle::ActiveWeb>();
  return CommandReply(web_updates_info_command(active.get(), args.app().context().version));
}

// ---- web bundle -----------------------------------------------------------------------------

Reply report_boot_complete(const CommandArgs &args) {
  ARG(rt, web_runtime(args));
  web_bundle::report_boot_complete(rt);
  return nothing();
}

Reply relaunch_web(const CommandArgs &args) {
  ARG(rt, web_runtime(args));
  web_bundle::relaunch_web(rt);
  return nothing();
}

Reply web_updates_check(const CommandArgs &) {
  return not_available(kShellUpdatesArea);
}

// ---- stores and peer ------------------------------------------------------------------------

Reply store_call(const CommandArgs &args) {
  ARG(stores, args.state<store::StoreRegistry>("stores"));
  ARG(body, args.body());
  return bytes_reply(store::store_call_body(stores, body.bytes()));
}

// A pending read or accept may wait on a peer for long: the call awaits on the worker pool, so
// such waits hold no blocking-pool thread that store_call and file work need.
asio::awaitable<Reply> iroh_call(const CommandArgs &args) {
  auto dispatcher = args.state<peer::Dispatcher>("dispatcher");
  if (!dispatcher.ok()) co_return std::move(dispatcher).take_error();
  auto body = args.body();
  if (!body.ok()) co_return std::move(body).take_error();
  auto reply = co_await peer::iroh_call(*dispatcher, body->bytes());
  co_return bytes_reply(std::move(reply));
}

// ---- network, sign-in, passkeys -------------------------------------------------------------

Reply net_fetch(const CommandArgs &args) {
  ARG(fetches, args.state<net::NetFetches>("fetches"));
  ARG(body, args.body());
  (void)fetches;
  (void)body;
  return not_available(kNetArea);
}

// A command of `State` under `key` with one text argument `id`, not available in this build.
template <class State>
Reply net_with_id(const CommandArgs &args, std::string_view key) {
  ARG(state, args.state<State>(key));
  ARG(id, args.text("id"));
  (void)state;
  (void)id;
  return not_available(kNetArea);
}

Reply net_read(const CommandArgs &args) {
  return net_with_id<net::NetFetches>(args, "fetches");
}

// Cancelling a fetch that does not exist changes nothing; in this build none exists.
Reply net_cancel(const CommandArgs &args) {
  ARG(fetches, args.state<net::NetFetches>("fetches"));
  ARG(id, args.text("id"));
  (void)fetches;
  (void)id;
  return nothing();
}

Reply net_socket_connect(const CommandArgs &args) {
  ARG(sockets, args.state<net::NetSockets>("sockets"));
  ARG(request, args.record<ConnectRequest>("request"));
  (void)sockets;
  (void)request;
  return not_available(kNetArea);
}

Reply net_socket_read(const CommandArgs &args) {
  return net_with_id<net::NetSockets>(args, "sockets");
}

Reply net_socket_write(const CommandArgs &args) {
  ARG(sockets, args.state<net::NetSockets>("sockets"));
  ARG(body, args.body());
  (void)sockets;
  (void)body;
  return not_available(kNetArea);
}

Reply net_socket_starttls(const CommandArgs &args) {
  return net_with_id<net::NetSockets>(args, "sockets");
}

Reply net_socket_close(const CommandArgs &args) {
  return net_with_id<net::NetSockets>(args, "sockets");
}

Reply oauth_prepare(const CommandArgs &args) {
  ARG(sessions, args.state<net::OAuthSessions>("sessions"));
  (void)sessions;
  return not_available(kNetArea);
}

Reply oauth_authorize(const CommandArgs &args) {
  ARG(sessions, args.state<net::OAuthSessions>("sessions"));
  ARG(id, args.text("id"));
  ARG(url, args.text("url"));
  (void)sessions;
  (void)id;
  (void)url;
  return not_available(kNetArea);
}

Reply oauth_post(const CommandArgs &args) {
  ARG(sessions, args.state<net::OAuthSessions>("sessions"));
  ARG(url, args.text("url"));
  ARG(form, args.any("form"));
  (void)sessions;
  (void)url;
  (void)form;
  return not_available(kNetArea);
}

// Cancelling a sign-in session that does not exist is ignored; in this build none exists.
Reply oauth_cancel(const CommandArgs &args) {
  ARG(sessions, args.state<net::OAuthSessions>("sessions"));
  ARG(id, args.text("id"));
  (void)sessions;
  (void)id;
  return nothing();
}

Reply passkeys_not_available() {
  PasskeyError error{"NotSupportedError", not_available_text(kPasskeysArea)};
  json_io::OrderedJson value;
  to_json(value, error);
  return CommandReply(RejectWith{nlohmann::json::parse(value.dump())});
}

Reply passkey_create(const CommandArgs &args) {
  ARG(request, args.record<CreateRequest>("request"));
  (void)request;
  return passkeys_not_available();
}

Reply passkey_get(const CommandArgs &args) {
  ARG(request, args.record<GetRequest>("request"));
  (void)request;
  return passkeys_not_available();
}

// ---- agent bridge and console ---------------------------------------------------------------

Reply agent_with_bridge(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  (void)bridge;
  return not_available(kAgentArea);
}

Reply agent_page_state(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(page_id, args.text("pageId"));
  ARG(quelt_ready, args.flag("queltReady"));
  ARG(switched_on, args.flag("switchedOn"));
  ARG(locked, args.flag("locked"));
  (void)bridge, (void)page_id, (void)quelt_ready, (void)switched_on, (void)locked;
  return not_available(kAgentArea);
}

Reply agent_tool_result(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(call_id, args.text("callId"));
  ARG(page_id, args.text("pageId"));
  ARG(ok, args.flag("ok"));
  ARG(result, args.optional_any("result"));
  ARG(error, args.optional_text("error"));
  ARG(stale, args.optional_flag("stale"));
  (void)bridge, (void)call_id, (void)page_id, (void)ok, (void)result, (void)error, (void)stale;
  return not_available(kAgentArea);
}

Reply agent_tools_changed(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(page_id, args.text("pageId"));
  ARG(tools, args.read_with("tools", read_page_tools));
  (void)bridge, (void)page_id, (void)tools;
  return not_available(kAgentArea);
}

Reply agent_open_settings(const CommandArgs &) {
  return not_available(kAgentArea);
}

Reply agent_ui_pairing_info(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(id, args.unsigned_int("id"));
  (void)bridge, (void)id;
  return not_available(kAgentArea);
}

Reply agent_ui_pairing_decide(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(id, args.unsigned_int("id"));
  ARG(decision, args.text("decision"));
  (void)bridge, (void)id, (void)decision;
  return not_available(kAgentArea);
}

Reply agent_with_text_id(const CommandArgs &args) {
  ARG(id, args.text("id"));
  (void)id;
  return not_available(kAgentArea);
}

Reply agent_ui_remove_allowed(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(path, args.text("path"));
  (void)bridge, (void)path;
  return not_available(kAgentArea);
}

Reply agent_ui_disconnect(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(id, args.optional_unsigned_int("id"));
  (void)bridge, (void)id;
  return not_available(kAgentArea);
}

Reply agent_ui_log_entry(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(id, args.unsigned_int("id"));
  (void)bridge, (void)id;
  return not_available(kAgentArea);
}

Reply agent_ui_set_recording(const CommandArgs &args) {
  ARG(bridge, args.state<agent::Bridge>("bridge"));
  ARG(recording, args.flag("recording"));
  (void)bridge, (void)recording;
  return not_available(kAgentArea);
}

Reply agent_ui_export(const CommandArgs &args) {
  ARG(format, args.text("format"));
  ARG(redact, args.flag("redact"));
  (void)format, (void)redact;
  return not_available(kAgentArea);
}

Reply agent_ui_reveal_export(const CommandArgs &) {
  return not_available(kAgentArea);
}

// ---- hosted apps and web tiles --------------------------------------------------------------

Reply hosted_respond(const CommandArgs &args) {
  ARG(requests, args.state<hosted::HostedRequests>("requests"));
  ARG(body, args.body());
  (void)requests, (void)body;
  return not_available(kHostedArea);
}

Reply web_tile_nav(const CommandArgs &args) {
  ARG(tile_id, args.text("tileId"));
  ARG(action, args.text("action"));
  (void)tile_id, (void)action;
  return not_available(kWebTilesArea);
}

Reply web_tiles_layout(const CommandArgs &args) {
  ARG(tiles, args.any("tiles"));
  (void)tiles;
  return not_available(kWebTilesArea);
}

// ---- files ----------------------------------------------------------------------------------

Reply app_files_call(const CommandArgs &args) {
  ARG(files, args.state<files::AppFiles>("files"));
  ARG(body, args.body());
  (void)files, (void)body;
  return not_available(kFilesArea);
}

Reply exchange_with_identity(const CommandArgs &args) {
  ARG(folders, args.state<files::ExchangeFolders>("folders"));
  ARG(identity_id, args.text("identityId"));
  (void)folders, (void)identity_id;
  return not_available(kFilesArea);
}

Reply exchange_with_body(const CommandArgs &args) {
  ARG(folders, args.state<files::ExchangeFolders>("folders"));
  ARG(body, args.body());
  (void)folders, (void)body;
  return not_available(kFilesArea);
}

Reply exchange_remove(const CommandArgs &args) {
  ARG(folders, args.state<files::ExchangeFolders>("folders"));
  ARG(identity_id, args.text("identityId"));
  ARG(path, args.text("path"));
  (void)folders, (void)identity_id, (void)path;
  return not_available(kFilesArea);
}

Reply print_pdf(const CommandArgs &args) {
  ARG(name, args.text("name"));
  ARG(base64, args.text("base64"));
  (void)name, (void)base64;
  return not_available(kFilesArea);
}

Reply capture_view(const CommandArgs &args) {
  ARG(region, args.record<Region>("region"));
  (void)region;
  return not_available(kFilesArea);
}

// ---- shell updates --------------------------------------------------------------------------

Reply shell_updates_not_available(const CommandArgs &) {
  return not_available(kShellUpdatesArea);
}

#undef ARG

using enum CommandWindow;
using enum RunMode;

constexpr std::array<CommandEntry, 57> kCommands = {{
    {"ui_language", Main, Serial, ui_language},
    {"shell_log", Main, Sync, shell_log},
    {"open_external_url", Main, Sync, open_external_url},
    {"report_boot_check", Main, Sync, report_boot_check},
    {"web_updates_info", Main, Sync, web_updates_info},
    {"report_boot_complete", Main, Task, report_boot_complete},
    {"relaunch_web", Main, Sync, relaunch_web},
    {"web_updates_check", Main, Task, web_updates_check},
    {"store_call", Main, Task, store_call},
    {"iroh_call", Main, Task, nullptr, iroh_call},
    {"net_fetch", Main, Task, net_fetch},
    {"net_read", Main, Task, net_read},
    {"net_cancel", Main, Sync, net_cancel},
    {"net_socket_connect", Main, Task, net_socket_connect},
    {"net_socket_read", Main, Task, net_socket_read},
    {"net_socket_write", Main, Task, net_socket_write},
    {"net_socket_starttls", Main, Task, net_socket_starttls},
    {"net_socket_close", Main, Task, net_socket_close},
    {"oauth_prepare", Main, Task, oauth_prepare},
    {"oauth_authorize", Main, Task, oauth_authorize},
    {"oauth_post", Main, Task, oauth_post},
    {"oauth_cancel", Main, Sync, oauth_cancel},
    {"passkey_create", Main, Task, passkey_create},
    {"passkey_get", Main, Task, passkey_get},
    {"agent_banner_ready", Main, Sync, agent_with_bridge},
    {"agent_disconnect_all", Main, Sync, agent_with_bridge},
    {"agent_page_state", Main, Sync, agent_page_state},
    {"agent_tool_result", Main, Sync, agent_tool_result},
    {"agent_tools_changed", Main, Sync, agent_tools_changed},
    {"agent_open_settings", Main, Task, agent_open_settings},
    {"hosted_respond", Main, Sync, hosted_respond},
    {"web_tile_nav", Main, Task, web_tile_nav},
    {"web_tiles_layout", Main, Task, web_tiles_layout},
    {"app_files_call", Main, Task, app_files_call},
    {"exchange_get", Main, Sync, exchange_with_identity},
    {"exchange_forget", Main, Serial, exchange_with_identity},
    {"exchange_pick", Main, Task, exchange_with_identity},
    {"exchange_list", Main, Task, exchange_with_identity},
    {"exchange_read", Main, Task, exchange_with_body},
    {"exchange_write", Main, Task, exchange_with_body},
    {"exchange_remove", Main, Task, exchange_remove},
    {"print_pdf", Main, Task, print_pdf},
    {"capture_view", Main, Task, capture_view},
    {"install_shell_update", Main, Serial, shell_updates_not_available},
    {"open_shell_downloads", Main, Sync, shell_updates_not_available},
    {"agent_ui_state", Agent, Sync, agent_with_bridge},
    {"agent_ui_pairing_info", Agent, Sync, agent_ui_pairing_info},
    {"agent_ui_pairing_decide", Agent, Sync, agent_ui_pairing_decide},
    {"agent_ui_add_to_client", Agent, Serial, agent_with_text_id},
    {"agent_ui_remove_allowed", Agent, Serial, agent_ui_remove_allowed},
    {"agent_ui_disconnect", Agent, Sync, agent_ui_disconnect},
    {"agent_ui_open_client_link", Agent, Task, agent_with_text_id},
    {"agent_ui_log_entry", Agent, Sync, agent_ui_log_entry},
    {"agent_ui_clear_log", Agent, Sync, agent_with_bridge},
    {"agent_ui_set_recording", Agent, Serial, agent_ui_set_recording},
    {"agent_ui_export", Agent, Task, agent_ui_export},
    {"agent_ui_reveal_export", Agent, Sync, agent_ui_reveal_export},
}};

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

const CommandEntry *find_command(std::string_view name) {
  for (const auto &entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace quelt::app
