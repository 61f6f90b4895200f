/*
 * Connects three page command names with the shell update functions and turns their results into
 * replies. Each handler first fetches the shared UpdateHost from the call's state, so that host
 * must be registered before a command can do its work. register_commands enters the handlers with
 * their window class and run mode.
 */
#include "shell_update/commands.hpp"

#include "commands/replies.hpp"
#include "shell_update/update_install.hpp"
#include "shell_update/update_report.hpp"

namespace quelt::shell_update {

namespace {

using commands::CommandArgs;
using commands::Reply;

// The host made by the setup step; the application handle is always there, so its absence is
// reported under the key `app`.
Result<std::shared_ptr<UpdateHost>> update_host(const CommandArgs &args) {
  return args.state<UpdateHost>("app");
}

Reply web_updates_check_command(const CommandArgs &args) {
  QUELT_TRY(host, update_host(args));
  QUELT_TRY(reply, web_updates_check(*host));
  return commands::CommandReply(std::move(reply));
}

Reply install_shell_update_command(const CommandArgs &args) {
  QUELT_TRY(host, update_host(args));
  QUELT_CHECK(install_shell_update(*host));
  return commands::nothing();
}

Reply open_shell_downloads_command(const CommandArgs &args) {
  QUELT_TRY(host, update_host(args));
  // Unlike the install command, this one passes no failure on: the page gets the empty reply
  // either way.
  open_shell_downloads(*host);
  return commands::nothing();
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"web_updates_check", Main, Task, web_updates_check_command});
  table.add({"install_shell_update", Main, Serial, install_shell_update_command});
  table.add({"open_shell_downloads", Main, Sync, open_shell_downloads_command});
}

}  // namespace quelt::shell_update
