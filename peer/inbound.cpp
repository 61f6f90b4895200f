/*
 * Accepts connections for an endpoint and feeds their streams to the listener registered for the
 * connection's protocol. accept_loop only takes attempts and spawns a task for each, so a slow
 * handshake does not delay the next attempt. That task looks up the listener's queue once, after
 * the handshake, then sends it a PeerStream for each bidirectional stream until accepting or
 * sending fails.
 */
#include "peer/inbound.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "peer/constants.hpp"
#include "peer/path_text.hpp"
#include "peer/path_watcher.hpp"

namespace quelt::peer {

asio::awaitable<void> accept_loop(transport::Endpoint endpoint,
                                  std::shared_ptr<ListenerTable> listeners,
                                  asio::any_io_executor executor) {
  for (;;) {
    auto incoming = co_await endpoint.accept();
    if (!incoming) co_return;
    asio::co_spawn(executor, serve_inbound_connection(std::move(*incoming), listeners, executor),
                   asio::detached);
  }
}

asio::awaitable<void> serve_inbound_connection(transport::Incoming incoming,
                                               std::shared_ptr<ListenerTable> listeners,
                                               asio::any_io_executor executor) {
  auto connecting = incoming.accept();
  if (!connecting.ok()) co_return;
  auto conn = co_await connecting->handshake();
  if (!conn.ok()) {
    QLOG_DEBUG(kLogTarget, "iroh: inbound handshake failed: {}", conn.error());
    co_return;
  }
  // The ALPN is read from the completed connection, so this cannot come earlier. Returning the
  // shared_ptr keeps the queue alive after the table access ends, even if the listener is removed.
  auto queue = listeners->with([&](auto &table) -> std::shared_ptr<InboundQueue> {
    auto it = table.find(conn->alpn());
    return it == table.end() ? nullptr : it->second->queue();
  });
  // A failed table access is treated like a protocol without a listener.
  if (!queue.ok() || !*queue) {
    conn->close(kCloseNotListening, kCloseNotListeningReason);
    co_return;
  }
  QLOG_INFO(kLogTarget, "iroh: inbound connection from {} via {}", conn->remote_id().short_text(),
            selected_path_text(co_await conn->paths()));
  auto ever_direct = co_await watch_paths(*conn, "inbound", executor);
  for (;;) {
    auto bi = co_await conn->accept_bi();
    if (!bi.ok()) break;
    auto stream = std::make_shared<PeerStream>(*conn, ever_direct, std::move(bi).value(),
                                               /*is_outgoing=*/false);
    // Waits while 64 streams are queued; meanwhile no further stream of this connection is
    // taken.
    if (co_await (*queue)->channel.send(stream) != async::SendStatus::Sent) {
      // The stream did not reach the queue, so nobody would take it; it is refused and this
      // connection's loop ends.
      refuse_inbound_stream(*stream);
      break;
    }
  }
}

}  // namespace quelt::peer
