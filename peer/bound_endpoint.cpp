/*
 * Keeps the tables of open streams and listeners that belong to one bound endpoint. A stream is
 * registered under a generated id, looked up by it, and closed in the background once it is
 * removed. Table changes happen under the table's lock, while closing streams and stopping
 * listeners is done on entries already taken out.
 */
#include "peer/bound_endpoint.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <vector>

#include "peer/constants.hpp"

namespace quelt::peer {

BoundEndpoint::BoundEndpoint(transport::SecretKey key, transport::Endpoint ep,
                             asio::any_io_executor ex, std::chrono::milliseconds wait)
    : secret_key(std::move(key)),
      endpoint(std::move(ep)),
      executor(std::move(ex)),
      finish_wait(wait) {}

Result<RegisteredStream> BoundEndpoint::register_stream(std::shared_ptr<PeerStream> stream) {
  QUELT_TRY(guard, streams.lock());
  auto &table = *guard;
  // The size check and the insertion share one guard, so concurrent calls cannot pass the limit
  // together. The number is drawn after the check; the first stream is "i1".
  if (table.size() >= kMaxOpenStreams) return make_error("too many open Iroh streams");
  const std::uint64_t n = next_stream_number.fetch_add(1);
  // Reads the remote id before the next line moves the stream away.
  RegisteredStream out{"i" + std::to_string(n), stream->remote_id.to_text()};
  table.emplace(out.id, std::move(stream));
  return out;
}

Result<std::shared_ptr<PeerStream>> BoundEndpoint::get_stream(const std::string &id) {
  QUELT_TRY(found, streams.with([&](StreamTable &table) -> std::shared_ptr<PeerStream> {
    auto it = table.find(id);
    // The caller gets its own shared reference, so the stream object outlives a removal that
    // happens meanwhile.
    return it == table.end() ? nullptr : it->second;
  }));
  if (!found) return make_error("Iroh stream is closed");
  return std::move(found);
}

Status BoundEndpoint::remove_stream(const std::string &id) {
  QUELT_TRY(removed, streams.with([&](StreamTable &table) -> std::shared_ptr<PeerStream> {
    auto it = table.find(id);
    if (it == table.end()) return nullptr;
    auto stream = std::move(it->second);
    table.erase(it);
    return stream;
  }));
  // An id removed twice finds nothing the second time, so only one close is started.
  if (removed) spawn_graceful_close(std::move(removed));
  return {};
}

void BoundEndpoint::spawn_graceful_close(std::shared_ptr<PeerStream> stream) {
  // Detached: the caller does not wait for the close or learn its outcome.
  asio::co_spawn(executor, close_stream_gracefully(std::move(stream), finish_wait), asio::detached);
}

Status BoundEndpoint::close_all() {
  // Swapping in an empty table takes the streams out in one step; a stream registered later lands
  // in the new table and is not closed here.
  QUELT_TRY(taken, streams.with([](StreamTable &table) { return std::exchange(table, {}); }));
  for (auto &[id, stream] : taken) spawn_graceful_close(std::move(stream));
  QUELT_TRY(stopped, listeners->with([](auto &table) { return std::exchange(table, {}); }));
  // Each listener stops as it goes.
  stopped.clear();
  return {};
}

std::optional<std::uint16_t> BoundEndpoint::bound_port() const {
  for (const auto &s : endpoint.bound_sockets())
    if (s.address().is_v4()) return s.port();
  return std::nullopt;
}

std::size_t BoundEndpoint::open_streams() {
  auto n = streams.with([](StreamTable &table) { return table.size(); });
  return n.ok() ? *n : 0;
}

std::size_t BoundEndpoint::queued_streams(const std::string &alpn) {
  auto queue = listeners->with([&](auto &table) -> std::shared_ptr<InboundQueue> {
    auto it = table.find(alpn);
    return it == table.end() ? nullptr : it->second->queue();
  });
  // A poisoned lock and an ALPN without a listener both count as 0.
  return queue.ok() && *queue ? (*queue)->channel.size() : 0;
}

}  // namespace quelt::peer
