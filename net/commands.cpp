#include "net/commands.hpp"

#include "commands/replies.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "net/oauth_sessions.hpp"
#include "net/records.hpp"

namespace quelt::net {

namespace {

constexpr std::string_view kPasskeysArea = "passkeys";

using commands::CommandArgs;
using commands::Reply;

asio::awaitable<Reply> net_fetch(const CommandArgs &args) {
  QUELT_CO_TRY(fetches, args.state<NetFetches>("fetches"));
  QUELT_CO_TRY(body, args.body());
  Bytes bytes(body.bytes().begin(), body.bytes().end());
  co_return commands::bytes_reply(co_await fetch(fetches, std::move(bytes)));
}

asio::awaitable<Reply> net_read(const CommandArgs &args) {
  QUELT_CO_TRY(fetches, args.state<NetFetches>("fetches"));
  QUELT_CO_TRY(id, args.text("id"));
  co_return commands::bytes_reply(co_await read_fetch(fetches, id));
}

Reply net_cancel(const CommandArgs &args) {
  QUELT_TRY(fetches, args.state<NetFetches>("fetches"));
  QUELT_TRY(id, args.text("id"));
  cancel_fetch(*fetches, id);
  return commands::nothing();
}

Reply status_reply(Status status) {
  if (!status.ok()) return std::move(status).take_error();
  return commands::nothing();
}

asio::awaitable<Reply> net_socket_connect(const CommandArgs &args) {
  QUELT_CO_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_CO_TRY(request, args.record<ConnectRequest>("request"));
  auto reply = co_await socket_connect(sockets, request);
  if (!reply.ok()) co_return std::move(reply).take_error();
  co_return commands::CommandReply(std::move(reply).value());
}

asio::awaitable<Reply> net_socket_read(const CommandArgs &args) {
  QUELT_CO_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_CO_TRY(id, args.text("id"));
  co_return commands::bytes_reply(co_await socket_read(sockets, id));
}

asio::awaitable<Reply> net_socket_write(const CommandArgs &args) {
  QUELT_CO_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_CO_TRY(body, args.body());
  Bytes bytes(body.bytes().begin(), body.bytes().end());
  co_return status_reply(co_await socket_write(sockets, std::move(bytes)));
}

asio::awaitable<Reply> net_socket_starttls(const CommandArgs &args) {
  QUELT_CO_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_CO_TRY(id, args.text("id"));
  co_return status_reply(co_await socket_starttls(sockets, id));
}

asio::awaitable<Reply> net_socket_close(const CommandArgs &args) {
  QUELT_CO_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_CO_TRY(id, args.text("id"));
  co_return status_reply(co_await socket_close(sockets, id));
}

Reply oauth_prepare_command(const CommandArgs &args) {
  QUELT_TRY(sessions, args.state<OAuthSessions>("sessions"));
  auto reply = oauth_prepare(sessions);
  if (!reply.ok()) return std::move(reply).take_error();
  return commands::CommandReply(std::move(reply).value());
}

asio::awaitable<Reply> json_reply(asio::awaitable<Result<nlohmann::ordered_json>> body) {
  auto reply = co_await std::move(body);
  if (!reply.ok()) co_return std::move(reply).take_error();
  co_return commands::CommandReply(std::move(reply).value());
}

asio::awaitable<Reply> oauth_authorize_command(const CommandArgs &args) {
  QUELT_CO_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_CO_TRY(id, args.text("id"));
  QUELT_CO_TRY(url, args.text("url"));
  auto app = args.app();
  auto refocus = [app] {
    if (auto main = app.window("main")) (void)main->focus();
  };
  co_return co_await json_reply(oauth_authorize(sessions, id, url, refocus));
}

asio::awaitable<Reply> oauth_post_command(const CommandArgs &args) {
  QUELT_CO_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_CO_TRY(url, args.text("url"));
  QUELT_CO_TRY(form, args.text("form"));
  co_return co_await json_reply(oauth_post(sessions, url, form));
}

Reply oauth_cancel(const CommandArgs &args) {
  QUELT_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_TRY(id, args.text("id"));
  cancel_oauth_session(*sessions, id);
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
  // Requests and sockets wait on the network: they await on the worker pool, holding no thread.
  table.add({"net_fetch", Main, Task, nullptr, net_fetch});
  table.add({"net_read", Main, Task, nullptr, net_read});
  table.add({"net_cancel", Main, Sync, net_cancel});
  table.add({"net_socket_connect", Main, Task, nullptr, net_socket_connect});
  table.add({"net_socket_read", Main, Task, nullptr, net_socket_read});
  table.add({"net_socket_write", Main, Task, nullptr, net_socket_write});
  table.add({"net_socket_starttls", Main, Task, nullptr, net_socket_starttls});
  table.add({"net_socket_close", Main, Task, nullptr, net_socket_close});
  table.add({"oauth_prepare", Main, Task, oauth_prepare_command});
  table.add({"oauth_authorize", Main, Task, nullptr, oauth_authorize_command});
  table.add({"oauth_post", Main, Task, nullptr, oauth_post_command});
  table.add({"oauth_cancel", Main, Sync, oauth_cancel});
  table.add({"passkey_create", Main, Task, passkey_create});
  table.add({"passkey_get", Main, Task, passkey_get});
}

}  // namespace quelt::net
