// The page commands of the network and sign-in subsystem: sockets, fetches, OAuth, passkeys.
#pragma once

#include "commands/command_table.hpp"
#include "framework/application.hpp"
#include "net/oauth_sessions.hpp"

namespace quelt::net {

void register_commands(commands::CommandTable &table);

// Registers the states of fetches, sign-ins and sockets with the application being built.
void install(framework::Builder &builder, OAuthOptions oauth);

}  // namespace quelt::net
