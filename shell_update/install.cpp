/*
 * Hands the updater to the application builder as a plug-in, and one new ShellUpdates as managed
 * state.
 */
#include "shell_update/commands.hpp"
#include "shell_update/shell_updates.hpp"

namespace quelt::shell_update {

void install(framework::Builder &builder, std::shared_ptr<ReleaseUpdater> updater) {
  builder.plugin(std::move(updater));
  builder.manage(std::make_shared<ShellUpdates>());
}

}  // namespace quelt::shell_update
