// The peer endpoint's page command: iroh_call.
#pragma once

#include "commands/command_table.hpp"
#include "framework/application.hpp"

namespace quelt::peer {

void register_commands(commands::CommandTable &table);

// Registers the peer dispatcher with the application being built.
void install(framework::Builder &builder);

}  // namespace quelt::peer
