#include "peer/commands.hpp"

#include "commands/replies.hpp"
#include "peer/dispatcher.hpp"
#include "peer/iroh_call.hpp"

namespace quelt::peer {

namespace {

using commands::CommandArgs;
using commands::Reply;

// A pending read or accept may wait on a peer for long: the call awaits on the worker pool, so
// such waits hold no blocking-pool thread that store_call and file work need.
asio::awaitable<Reply> iroh_call_command(const CommandArgs &args) {
  QUELT_CO_TRY(dispatcher, args.state<Dispatcher>("dispatcher"));
  QUELT_CO_TRY(body, args.body());
  auto reply = co_await iroh_call(dispatcher, body.bytes());
  co_return commands::bytes_reply(std::move(reply));
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"iroh_call", Main, Task, nullptr, iroh_call_command});
}

}  // namespace quelt::peer
