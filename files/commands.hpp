// The page commands of files and output: the app file area, exchange folders, print and capture.
#pragma once

#include <filesystem>

#include "commands/command_table.hpp"
#include "framework/application.hpp"

namespace quelt::files {

void register_commands(commands::CommandTable &table);

// Registers the page's file area under `app_data`/AppFiles and the exchange folders read from
// their registry file in `app_data`.
void install(const framework::Application &app, const std::filesystem::path &app_data);

}  // namespace quelt::files
