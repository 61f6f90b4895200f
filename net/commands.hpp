// The page commands of the network and sign-in subsystem: sockets, fetches, OAuth, passkeys.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::net {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::net
