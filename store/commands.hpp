// The store's page command: store_call.
#pragma once

#include <filesystem>

#include "commands/command_table.hpp"
#include "framework/application.hpp"

namespace quelt::store {

void register_commands(commands::CommandTable &table);

// Registers the store registry for the stores under `folder` (no file is touched until a store
// call needs one).
void install(const framework::Application &app, const std::filesystem::path &folder);

}  // namespace quelt::store
