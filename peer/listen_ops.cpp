// The ops listen, unlisten and accept.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <vector>

#include "peer/head_args.hpp"
#include "peer/inbound.hpp"
#include "peer/ops.hpp"

namespace quelt::peer {

namespace {

// Creates the table entry for `alpn`, widens what the endpoint offers and makes sure the accept
// loop runs. Listening again on the same ALPN keeps the listener already there, so the streams
// waiting in its queue are not lost.
Status add_listener(BoundEndpoint &b, const std::string &alpn, const asio::any_io_executor &ex) {
  QUELT_CHECK(b.listeners->with([&](auto &table) {
    if (!table.contains(alpn)) table.emplace(alpn, std::make_unique<AlpnListener>());
  }));
  if (alpn != kSyncAlpn) {
    // The keys are copied out inside the callback, and the endpoint is changed only after it has
    // returned.
    QUELT_TRY(keys, b.listeners->with([](auto &table) {
      std::vector<std::string> out;
      for (const auto &entry : table) out.push_back(entry.first);
      return out;
    }));
    std::vector<std::string> alpns = std::move(keys);
    // With a table of {b} and an endpoint already offering a, the list becomes b, kSyncAlpn, a.
    if (std::find(alpns.begin(), alpns.end(), kSyncAlpn) == alpns.end())
      alpns.emplace_back(kSyncAlpn);
    // Widen only: ALPNs that were offered before stay offered.
    for (auto &old : b.endpoint.alpns())
      if (std::find(alpns.begin(), alpns.end(), old) == alpns.end()) alpns.push_back(old);
    b.endpoint.set_alpns(std::move(alpns));
  }
  // `exchange` returns the earlier value, so only the first listen on a bind spawns the loop;
  // later ones reuse it.
  if (!b.accept_loop_started.exchange(true))
    asio::co_spawn(ex, accept_loop(b.endpoint, b.listeners, ex), asio::detached);
  return {};
}

}  // namespace

asio::awaitable<Result<OpReply>> op_listen(Dispatcher &d, const Json &head) {
  QUELT_CO_TRY(b, co_await d.bound());
  QUELT_CO_CHECK(add_listener(*b, alpn_or_default(head), d.executor()));
  co_return OpReply{Json::object(), {}};
}

// With no current bind or no listener for the ALPN there is nothing to stop, and the op still
// succeeds. The ALPNs the endpoint offers are not narrowed here.
asio::awaitable<Result<OpReply>> op_unlisten(Dispatcher &d, const Json &head) {
  auto b = co_await d.current();
  if (!b) co_return OpReply{Json::object(), {}};
  const std::string alpn = alpn_or_default(head);
  QUELT_CO_TRY(removed, b->listeners->with([&](auto &table) -> std::unique_ptr<AlpnListener> {
    auto it = table.find(alpn);
    if (it == table.end()) return nullptr;
    // Moved out of the table so that the listener is destroyed after the callback has returned,
    // not during the table access.
    auto listener = std::move(it->second);
    table.erase(it);
    return listener;
  }));
  // The listener stops as it goes.
  removed.reset();
  co_return OpReply{Json::object(), {}};
}

// Waits for the next inbound stream of one ALPN and registers it. A null head means there is no
// listener, or that it stopped or its channel ended.
asio::awaitable<Result<OpReply>> op_accept(Dispatcher &d, const Json &head) {
  QUELT_CO_TRY(b, co_await d.bound());
  const std::string alpn = alpn_or_default(head);
  // Sharing the queue keeps it alive while this op waits, even if unlisten destroys the listener
  // meanwhile.
  QUELT_CO_TRY(found, b->listeners->with([&](auto &table) -> std::shared_ptr<InboundQueue> {
    auto it = table.find(alpn);
    return it == table.end() ? nullptr : it->second->queue();
  }));
  const OpReply null_reply{Json(nullptr), {}};
  std::shared_ptr<InboundQueue> queue = std::move(found);
  if (!queue || queue->stopped.load()) co_return null_reply;

  // Accepts on the same ALPN take turns here. The flag is read again afterwards because the
  // listener may have stopped during the wait.
  auto guard = co_await queue->receive_lock.lock();
  if (queue->stopped.load()) co_return null_reply;
  auto stream = co_await queue->channel.recv();
  if (!stream) co_return null_reply;
  if (queue->stopped.load()) {
    // Taken while the listener stopped: refused like the rest of its queue.
    refuse_inbound_stream(**stream);
    co_return null_reply;
  }
  auto registered = b->register_stream(*stream);
  if (!registered.ok()) {
    // The remote learns that its stream was refused instead of waiting on it.
    refuse_inbound_stream(**stream);
    co_return std::move(registered).take_error();
  }
  Json reply = Json::object();
  reply["id"] = registered->id;
  reply["remoteEndpointId"] = registered->remote_endpoint_id;
  co_return OpReply{std::move(reply), {}};
}

}  // namespace quelt::peer
