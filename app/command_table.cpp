/*
 * Adapts the core commands to the common handler shape and collects every subsystem's commands in
 * one table. An adapter takes its arguments out of CommandArgs, passes plain values to the body in
 * core_commands, and returns an empty or JSON reply. The table is built on first use and then only
 * read, so the name lists and the lookups agree with each other.
 */
#include "app/command_table.hpp"

#include "agent/commands.hpp"
#include "app/core_commands.hpp"
#include "app/system_browser.hpp"
#include "commands/replies.hpp"
#include "files/commands.hpp"
#include "hosted/commands.hpp"
#include "net/commands.hpp"
#include "peer/commands.hpp"
#include "platform/folders.hpp"
#include "shell_update/commands.hpp"
#include "store/commands.hpp"
#include "web_bundle/active_web.hpp"
#include "web_bundle/commands.hpp"
#include "web_tiles/commands.hpp"

namespace quelt::app {

namespace {

using commands::CommandArgs;
using commands::Reply;

// A bad argument ends the handler with its error. A failed folder lookup is passed on as a result
// instead, and the page still gets an empty success.
Reply ui_language(const CommandArgs &args) {
  QUELT_TRY(language, args.text("language"));
  ui_language_command(args.app(), language, platform::app_data_dir());
  return commands::nothing();
}

Reply shell_log(const CommandArgs &args) {
  QUELT_TRY(level, args.text("level"));
  QUELT_TRY(message, args.text("message"));
  shell_log_command(level, message);
  return commands::nothing();
}

Reply open_external_url(const CommandArgs &args) {
  QUELT_TRY(url, args.text("url"));
  // A refused link becomes the command's error, and the browser is not called.
  QUELT_CHECK(open_external_url_command(url, open_in_system_browser));
  return commands::nothing();
}

Reply report_boot_check(const CommandArgs &args) {
  QUELT_TRY(result, args.any("result"));
  report_boot_check_command(result);
  return commands::nothing();
}

Reply web_updates_info(const CommandArgs &args) {
  // The shared pointer is kept in a local so the state stays alive while its raw pointer is in
  // use; it may be null.
  auto active = args.app().state<web_bundle::ActiveWeb>();
  return commands::CommandReply(
      web_updates_info_command(active.get(), args.app().context().version));
}

commands::CommandTable build_command_table() {
  commands::CommandTable table;
  register_core_commands(table);
  web_bundle::register_commands(table);
  store::register_commands(table);
  peer::register_commands(table);
  net::register_commands(table);
  agent::register_commands(table);
  hosted::register_commands(table);
  web_tiles::register_commands(table);
  files::register_commands(table);
  shell_update::register_commands(table);
  return table;
}

}  // namespace

void register_core_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  // Serial, so language changes run one at a time, in the order they were posted; the Sync
  // commands below run inside the dispatch call.
  table.add({"ui_language", Main, Serial, ui_language});
  table.add({"shell_log", Main, Sync, shell_log});
  table.add({"open_external_url", Main, Sync, open_external_url});
  table.add({"report_boot_check", Main, Sync, report_boot_check});
  table.add({"web_updates_info", Main, Sync, web_updates_info});
}

// Entries are handed out by address and used by tasks that run later, so the table must not change
// once built.
const commands::CommandTable &command_table() {
  static const commands::CommandTable table = build_command_table();
  return table;
}

manifest::CommandClasses command_classes() {
  const auto &table = command_table();
  return {table.names(WindowClass::Main), table.names(WindowClass::Agent)};
}

const commands::CommandEntry *find_command(std::string_view name) {
  return command_table().find(name);
}

}  // namespace quelt::app
