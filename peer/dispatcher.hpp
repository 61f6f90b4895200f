// Dispatcher: the shared state of the command `iroh_call`. It holds the process's one bound
// endpoint (none until the first successful bind) behind an async lock that grants in arrival
// order. bind holds the lock for its whole run; every other op holds it only to copy the
// reference, so long waits (dial, accept, read) never hold up other calls.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/mutex.hpp"
#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "base/frame_json.hpp"
#include "base/result.hpp"
#include "peer/bound_endpoint.hpp"
#include "peer/settings.hpp"

namespace quelt::peer {

using Json = frame::Json;

// What an op answers: the reply frame's head and payload, or the whole reply frame when the
// op built it itself (a read places the body straight behind the head instead of copying it
// there afterwards).
struct OpReply {
  Json head;
  Bytes payload;
  std::optional<Bytes> frame;
};

class Dispatcher {
 public:
  // Inline, like new_dispatcher, so that registering the state needs nothing but this header.
  explicit Dispatcher(PeerSettings settings = {})
      : settings_(std::move(settings)),
        executor_(settings_.executor ? settings_.executor : async::runtime().workers()) {}
  Dispatcher(const Dispatcher &) = delete;
  Dispatcher &operator=(const Dispatcher &) = delete;

  // Recognises the op (before any lock or argument) and runs it. `payload` is read only by
  // bind (the secret key) and write; it must stay valid until the call ends.
  asio::awaitable<Result<OpReply>> dispatch(std::string_view op, const Json &head,
                                            ByteView payload);

  // The current bound endpoint, or "Iroh is not bound yet".
  asio::awaitable<Result<std::shared_ptr<BoundEndpoint>>> bound();
  // The current bound endpoint, or null.
  asio::awaitable<std::shared_ptr<BoundEndpoint>> current();

  const PeerSettings &settings() const { return settings_; }
  const asio::any_io_executor &executor() const { return executor_; }

  // For bind: the lock and the slot it guards.
  async::Mutex &lock() { return mutex_; }
  std::shared_ptr<BoundEndpoint> &slot() { return bound_endpoint_; }

 private:
  PeerSettings settings_;
  asio::any_io_executor executor_;
  async::Mutex mutex_;
  std::shared_ptr<BoundEndpoint> bound_endpoint_;  // under mutex_
};

inline std::shared_ptr<Dispatcher> new_dispatcher(PeerSettings settings = {}) {
  return std::make_shared<Dispatcher>(std::move(settings));
}

}  // namespace quelt::peer
