#include "peer/alpn_listener.hpp"

#include "peer/constants.hpp"

namespace quelt::peer {

InboundQueue::InboundQueue() : channel(kListenerQueue) {}

void InboundQueue::stop() {
  stopped.store(true);
  channel.close();
}

}  // namespace quelt::peer
