/*
 * Registers the store command and answers it by running the request body against the managed store
 * registry; a failed lookup of the registry or the body ends the call first.
 */
#include "store/commands.hpp"

#include "commands/replies.hpp"
#include "store/store_call.hpp"

namespace quelt::store {

namespace {

using commands::CommandArgs;
using commands::Reply;

Reply store_call(const CommandArgs &args) {
  QUELT_TRY(stores, args.state<StoreRegistry>("stores"));
  QUELT_TRY(body, args.body());
  return commands::bytes_reply(store_call_body(stores, body.bytes()));
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"store_call", Main, Task, store_call});
}

}  // namespace quelt::store
