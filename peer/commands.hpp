// The peer endpoint's page command: iroh_call.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::peer {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::peer
