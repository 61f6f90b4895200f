#include "peer/alpn_listener.hpp"

#include "peer/constants.hpp"

namespace quelt::peer {

InboundQueue::InboundQueue() : channel(kListenerQueue) {}

void InboundQueue::stop() {
  stopped.store(true);
  channel.close();
  // Streams that no accept took are refused now, not kept open until the queue goes.
  while (auto stream = channel.try_recv()) refuse_inbound_stream(**stream);
}

}  // namespace quelt::peer
