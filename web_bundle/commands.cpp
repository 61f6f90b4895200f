#include "web_bundle/commands.hpp"

#include "commands/replies.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::web_bundle {

namespace {

using commands::CommandArgs;
using commands::Reply;

// The web runtime made by the setup step; the application handle is always there, so its
// absence is reported under the key `app`.
Result<std::shared_ptr<WebRuntime>> web_runtime(const CommandArgs &args) {
  return args.state<WebRuntime>("app");
}

Reply report_boot_complete_command(const CommandArgs &args) {
  QUELT_TRY(rt, web_runtime(args));
  report_boot_complete(rt);
  return commands::nothing();
}

Reply relaunch_web_command(const CommandArgs &args) {
  QUELT_TRY(rt, web_runtime(args));
  relaunch_web(rt);
  return commands::nothing();
}

}  // namespace

void register_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"report_boot_complete", Main, Task, report_boot_complete_command});
  table.add({"relaunch_web", Main, Sync, relaunch_web_command});
}

}  // namespace quelt::web_bundle
