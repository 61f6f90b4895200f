// The page commands of shell updates: install_shell_update, open_shell_downloads,
// web_updates_check.
#pragma once

#include <memory>

#include "commands/command_table.hpp"
#include "framework/application.hpp"
#include "shell_update/release_updater.hpp"

namespace quelt::shell_update {

void register_commands(commands::CommandTable &table);

// Adds the updater plug-in and registers the shared state of shell updates with the application
// being built.
void install(framework::Builder &builder, std::shared_ptr<ReleaseUpdater> updater);

}  // namespace quelt::shell_update
