// The web bundle's page commands: report_boot_complete and relaunch_web.
#pragma once

#include <filesystem>
#include <memory>

#include "commands/command_table.hpp"
#include "framework/application.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::web_bundle {

void register_commands(commands::CommandTable &table);

// Where the web builds are: the data folders and the build shipped with the program.
struct WebFolders {
  std::filesystem::path app_data;
  std::filesystem::path local_data;
  std::filesystem::path shipped;
};

// Chooses the web build to start and registers it (`ActiveWeb`), `Ota` and the web runtime that
// reaches window `main` through `window`; returns the runtime for the update check and the boot
// watchdog that the caller adds.
std::shared_ptr<WebRuntime> install(const framework::Application &app, const WebFolders &folders,
                                    MainWindowPort window);

}  // namespace quelt::web_bundle
