// What the public handles hold. The last handle of a connection or stream half posts its
// release to the runner, so the inner objects are only ever touched and destroyed there.
#pragma once

#include <memory>

#include "transport/detail/connection_core.hpp"
#include "transport/detail/piece_pool.hpp"
#include "transport/detail/runner.hpp"

namespace quelt::transport::detail {

// Made only on the runner's thread (it counts itself in the connection).
struct ConnHandle {
  ConnHandle(std::shared_ptr<ConnectionCore> c, std::shared_ptr<Runner> r)
      : core(std::move(c)), runner(std::move(r)) {
    core->handle_acquired();
    remote_id = core->remote_id();
    alpn = core->alpn();
    remote_address = core->remote();
  }
  ~ConnHandle() {
    runner->post([c = std::move(core)] { c->handle_released(); });
  }
  std::shared_ptr<ConnectionCore> core;
  std::shared_ptr<Runner> runner;
  // Copies made on the runner when the handle was made; fixed after the handshake.
  EndpointId remote_id;
  std::string alpn;
  UdpEndpoint remote_address;
  // Buffers of write_all's pieces, shared by the connection's streams.
  std::shared_ptr<PiecePool> pieces = std::make_shared<PiecePool>();
};

struct SendHandle {
  SendHandle(std::shared_ptr<StreamState> s, std::shared_ptr<ConnHandle> c)
      : stream(std::move(s)), conn(std::move(c)) {}
  ~SendHandle() {
    conn->runner->post([s = std::move(stream), c = conn->core] { c->send_half_released(s); });
  }
  std::shared_ptr<StreamState> stream;
  std::shared_ptr<ConnHandle> conn;
};

struct RecvHandle {
  RecvHandle(std::shared_ptr<StreamState> s, std::shared_ptr<ConnHandle> c)
      : stream(std::move(s)), conn(std::move(c)) {}
  ~RecvHandle() {
    conn->runner->post([s = std::move(stream), c = conn->core] { c->recv_half_released(s); });
  }
  std::shared_ptr<StreamState> stream;
  std::shared_ptr<ConnHandle> conn;
};

}  // namespace quelt::transport::detail
