/*
 * Carries the page's calls for fetches, sockets, sign-ins and passkeys to the functions that do
 * the work. A handler takes its state and arguments from CommandArgs, leaves early through
 * QUELT_TRY or QUELT_CO_TRY when one of them fails, and wraps the outcome as bytes, a status, JSON
 * or an empty reply. The passkey handlers use no registered state and report their errors as
 * structured JSON. register_commands ties the handlers to the names the page uses and to how they
 * run.
 */
#include "net/commands.hpp"

#include "commands/replies.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"
#include "net/oauth_sessions.hpp"
#include "net/passkeys.hpp"
#include "net/records.hpp"

namespace quelt::net {

namespace {

using commands::CommandArgs;
using commands::Reply;
using commands::status_reply;

asio::awaitable<Reply> net_fetch(const CommandArgs &args) {
  QUELT_CO_TRY(fetches, args.state<NetFetches>("fetches"));
  QUELT_CO_TRY(body, args.body());
  // fetch takes its bytes over by move, so the request body is copied out first.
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
  // No result is examined: the page gets the same empty reply whatever cancel_fetch finds under
  // `id`.
  cancel_fetch(*fetches, id);
  return commands::nothing();
}

asio::awaitable<Reply> net_socket_connect(const CommandArgs &args) {
  QUELT_CO_TRY(sockets, args.state<NetSockets>("sockets"));
  QUELT_CO_TRY(request, args.record<ConnectRequest>("request"));
  QUELT_CO_TRY(reply, co_await socket_connect(sockets, request));
  co_return commands::CommandReply(std::move(reply));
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
  QUELT_TRY(reply, oauth_prepare(sessions));
  return commands::CommandReply(std::move(reply));
}

// The awaitable starts only when it is awaited here. The callers await this function directly, so
// their `id`, `url` and `form` stay alive until the work is over.
asio::awaitable<Reply> json_reply(asio::awaitable<Result<nlohmann::ordered_json>> body) {
  QUELT_CO_TRY(reply, co_await std::move(body));
  co_return commands::CommandReply(std::move(reply));
}

asio::awaitable<Reply> oauth_authorize_command(const CommandArgs &args) {
  QUELT_CO_TRY(sessions, args.state<OAuthSessions>("sessions"));
  QUELT_CO_TRY(id, args.text("id"));
  QUELT_CO_TRY(url, args.text("url"));
  // `app` is captured by value and the window is looked up only when `refocus` runs, so a window
  // closed during the sign-in is skipped.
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

// Both outcomes become JSON. An error goes through nlohmann::json, which sorts its keys, into a
// RejectWith; a result is moved into the reply as it was built.
asio::awaitable<Reply> passkey_reply(
    asio::awaitable<std::variant<PasskeyResult, PasskeyError>> body) {
  auto outcome = co_await std::move(body);
  json_io::OrderedJson value;
  if (auto *error = std::get_if<PasskeyError>(&outcome)) {
    to_json(value, *error);
    co_return commands::CommandReply(commands::RejectWith{nlohmann::json(value)});
  }
  to_json(value, std::get<PasskeyResult>(outcome));
  co_return commands::CommandReply(std::move(value));
}

// The parent of the system's passkey dialog: window main (this platform's windows have no
// native handle to hand over).
WindowHandle main_window_handle(const CommandArgs &args) {
  if (!args.app().window("main"))
    return PasskeyError{"AuthorizationFailed", "Quelt's window is not open."};
  // Null is the success value here, not a failure; the cast gives it the pointer type WindowHandle
  // is built from.
  return static_cast<void *>(nullptr);
}

asio::awaitable<Reply> passkey_create_command(const CommandArgs &args) {
  QUELT_CO_TRY(request, args.record<CreateRequest>("request"));
  // A closed window does not stop this handler: main_window_handle's error is passed to
  // passkey_create in place of a handle.
  co_return co_await passkey_reply(
      passkey_create(async::runtime(), load_passkey_platform(), request, main_window_handle(args)));
}

asio::awaitable<Reply> passkey_get_command(const CommandArgs &args) {
  QUELT_CO_TRY(request, args.record<GetRequest>("request"));
  co_return co_await passkey_reply(
      passkey_get(async::runtime(), load_passkey_platform(), request, main_window_handle(args)));
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  // Requests and sockets wait on the network: they await on the worker pool, holding no thread.
  table.add({"net_fetch", Main, Task, nullptr, net_fetch});
  // A coroutine handler stands fifth in the row with nullptr before it; a handler that returns a
  // plain Reply stands fourth and ends the row.
  table.add({"net_read", Main, Task, nullptr, net_read});
  table.add({"net_cancel", Main, Sync, net_cancel});
  table.add({"net_socket_connect", Main, Task, nullptr, net_socket_connect});
  table.add({"net_socket_read", Main, Task, nullptr, net_socket_read});
  table.add({"net_socket_write", Main, Task, nullptr, net_socket_write});
  table.add({"net_socket_starttls", Main, Task, nullptr, net_socket_starttls});
  table.add({"net_socket_close", Main, Task, nullptr, net_socket_close});
  // Not a coroutine, yet run as a Task; the two cancels are the commands registered as Sync.
  table.add({"oauth_prepare", Main, Task, oauth_prepare_command});
  table.add({"oauth_authorize", Main, Task, nullptr, oauth_authorize_command});
  table.add({"oauth_post", Main, Task, nullptr, oauth_post_command});
  table.add({"oauth_cancel", Main, Sync, oauth_cancel});
  table.add({"passkey_create", Main, Task, nullptr, passkey_create_command});
  table.add({"passkey_get", Main, Task, nullptr, passkey_get_command});
}

}  // namespace quelt::net
