#include "shell_update/commands.hpp"

#include "commands/replies.hpp"

namespace quelt::shell_update {

namespace {

// Shell updates are not in this build: the commands answer
// "shell updates: not available in this build".
constexpr std::string_view kArea = "shell updates";

using commands::CommandArgs;
using commands::Reply;

Reply not_available_command(const CommandArgs &) {
  return commands::not_available(kArea);
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum commands::CommandWindow;
  using enum commands::RunMode;
  table.add({"web_updates_check", Main, Task, not_available_command});
  table.add({"install_shell_update", Main, Serial, not_available_command});
  table.add({"open_shell_downloads", Main, Sync, not_available_command});
}

}  // namespace quelt::shell_update
