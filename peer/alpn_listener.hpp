// The listener of one ALPN: a queue of at most 64 inbound streams that no accept has taken
// yet, the async lock that lines concurrent accepts up in arrival order, and the stop flag.
// Stopping (unlisten, the next bind, the listener going away) ends every wait on it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/async/channel.hpp"
#include "base/async/mutex.hpp"
#include "base/async/poison_lock.hpp"
#include "peer/peer_stream.hpp"

namespace quelt::peer {

// Shared by the listener, every inbound connection task that hands streams to it, and every
// waiting accept, so that it outlives its place in the table.
struct InboundQueue {
  InboundQueue();
  async::Channel<std::shared_ptr<PeerStream>> channel;
  async::Mutex receive_lock;
  std::atomic<bool> stopped{false};

  // Raises the stop flag and ends the queue: waiting accepts answer nothing, waiting senders
  // give up, and the streams still queued are refused.
  void stop();
};

class AlpnListener {
 public:
  AlpnListener() : queue_(std::make_shared<InboundQueue>()) {}
  ~AlpnListener() { queue_->stop(); }
  AlpnListener(const AlpnListener &) = delete;
  AlpnListener &operator=(const AlpnListener &) = delete;

  const std::shared_ptr<InboundQueue> &queue() const { return queue_; }

 private:
  std::shared_ptr<InboundQueue> queue_;
};

// ALPN text (byte for byte) to its listener.
using ListenerTable = async::PoisonLock<std::map<std::string, std::unique_ptr<AlpnListener>>>;

}  // namespace quelt::peer
