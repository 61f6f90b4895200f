// Dispatcher: the shared state of the peer network (the one endpoint of the process, its
// listeners and streams). Registered at start-up with no endpoint bound; the peer subsystem
// gives it its content and operations.
#pragma once

#include <memory>

namespace quelt::peer {

struct Dispatcher {};

inline std::shared_ptr<Dispatcher> new_dispatcher() {
  return std::make_shared<Dispatcher>();
}

}  // namespace quelt::peer
