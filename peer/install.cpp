/*
 * Hands the application builder a dispatcher with default settings, unbound at first.
 */
#include "peer/commands.hpp"
#include "peer/dispatcher.hpp"

namespace quelt::peer {

void install(framework::Builder &builder) {
  builder.manage(new_dispatcher());
}

}  // namespace quelt::peer
