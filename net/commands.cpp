#include "net/commands.hpp"

#include "commands/replies.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "net/oauth_sessions.hpp"
#include "net/records.hpp"

namespace quelt::net {

namespace {

// The network subsystem is not in this build: every command checks its arguments as the real
// one does and then answers "net: not available in this build"; cancels answer null.
constexpr std::string_view kArea = "net";
constexpr std::string_view kPasskeysArea = "passkeys";

using commands::CommandArgs;
using commands::Reply;

Reply net_fetch(const CommandArgs &args) {
  QUELT_TRY(fetches, args.state<NetFetches>("fetches"));
  QUELT_TRY(body, args.body());
  (void)fetches, (void)body;
  return commands::not_available(kArea);
}

// A command of `State` under `key` with one text argument `id`.
template <class State>
Reply with_id(const CommandArgs &args, std::string_view key) {
  QUELT_TRY(state, args.state<State>(key));
  QUELT_TRY(id, args.text("id"));
  (void)state, (void)id;
  return commands::not_available(kArea);
}

Reply net_read(const CommandArgs &args) {
  return with_id<NetFetches>(args, "fetches");
}

// Cancelling a fetch that does not exist changes nothing; in this build none exists.
Reply net_cancel(const CommandArgs &args) {
  QUELT_TRY(fetches, args.state<NetFetches>("fetches"));
  QUELT_TRY(id, args.text("id"));
  (void)fetches, (void)id;
  return commands::nothing();
}

Reply net_socket_connect(const CommandArgs &args) {
  QUELT_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_TRY(request, args.record<ConnectRequest>("request"));
  (void)sockets, (void)request;
  return commands::not_available(kArea);
}

Reply net_socket_with_id(const CommandArgs &args) {
  return with_id<NetSockets>(args, "sockets");
}

Reply net_socket_write(const CommandArgs &args) {
  QUELT_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_TRY(body, args.body());
  (void)sockets, (void)body;
  return commands::not_available(kArea);
}

Reply oauth_prepare(const CommandArgs &args) {
  QUELT_TRY(sessions, args.state<OAuthSessions>("sessions"));
  (void)sessions;
  return commands::not_available(kArea);
}

Reply oauth_authorize(const CommandArgs &args) {
  QUELT_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_TRY(id, args.text("id"));
  QUELT_TRY(url, args.text("url"));
  (void)sessions, (void)id, (void)url;
  return commands::not_available(kArea);
}

Reply oauth_post(const CommandArgs &args) {
  QUELT_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_TRY(url, args.text("url"));
  QUELT_TRY(form, args.any("form"));
  (void)sessions, (void)url, (void)form;
  return commands::not_available(kArea);
}

// Cancelling a sign-in session that does not exist is ignored; in this build none exists.
Reply oauth_cancel(const CommandArgs &args) {
  QUELT_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_TRY(id, args.text("id"));
  (void)sessions, (void)id;
  return commands::nothing();
}

Reply passkeys_not_available() {
  PasskeyError error{"NotSupportedError", commands::not_available_text(kPasskeysArea)};
  json_io::OrderedJson value;
  to_json(value, error);
  return commands::CommandReply(commands::RejectWith{nlohmann::json::parse(value.dump())});
}

Reply passkey_create(const CommandArgs &args) {
  QUELT_TRY(request, args.record<CreateRequest>("request"));
  (void)request;
  return passkeys_not_available();
}

Reply passkey_get(const CommandArgs &args) {
  QUELT_TRY(request, args.record<GetRequest>("request"));
  (void)request;
  return passkeys_not_available();
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum commands::CommandWindow;
  using enum commands::RunMode;
  table.add({"net_fetch", Main, Task, net_fetch});
  table.add({"net_read", Main, Task, net_read});
  table.add({"net_cancel", Main, Sync, net_cancel});
  table.add({"net_socket_connect", Main, Task, net_socket_connect});
  table.add({"net_socket_read", Main, Task, net_socket_with_id});
  table.add({"net_socket_write", Main, Task, net_socket_write});
  table.add({"net_socket_starttls", Main, Task, net_socket_with_id});
  table.add({"net_socket_close", Main, Task, net_socket_with_id});
  table.add({"oauth_prepare", Main, Task, oauth_prepare});
  table.add({"oauth_authorize", Main, Task, oauth_authorize});
  table.add({"oauth_post", Main, Task, oauth_post});
  table.add({"oauth_cancel", Main, Sync, oauth_cancel});
  table.add({"passkey_create", Main, Task, passkey_create});
  table.add({"passkey_get", Main, Task, passkey_get});
}

}  // namespace quelt::net
