/*
 * Creates the shared state for fetches, sign-in sessions and sockets, and hands each object to the
 * builder to manage.
 */
#include "net/commands.hpp"
#include "net/net_fetches.hpp"
#include "net/net_sockets.hpp"

namespace quelt::net {

void install(framework::Builder &builder, OAuthOptions oauth) {
  builder.manage(std::make_shared<NetFetches>())
      .manage(std::make_shared<OAuthSessions>(async::runtime(), std::move(oauth)))
      .manage(std::make_shared<NetSockets>());
}

}  // namespace quelt::net
