// The ops info and status.
#include "peer/head_args.hpp"
#include "peer/ops.hpp"
#include "peer/status_records.hpp"

namespace quelt::peer {

asio::awaitable<Result<OpReply>> op_info(Dispatcher &d, const Json &head) {
  QUELT_CO_TRY(b, co_await d.bound());
  QUELT_CO_TRY(id, required_str(head, "id"));
  QUELT_CO_TRY(stream, b->get_stream(id));
  // `stream` holds the record during the op, so `s` stays valid across the await even if a close
  // takes it out of the table.
  auto &s = *stream;
  auto snapshot = co_await s.connection.paths();
  StreamFacts facts{s.remote_id, s.outgoing, s.ever_direct->load(),
                    std::chrono::steady_clock::now() - s.created_at};
  bool ever_direct = false;
  Json info = info_object(facts, snapshot, ever_direct);
  // Saves what this snapshot showed, so a later info still reports everDirect after the connection
  // has moved to a relay.
  if (ever_direct) s.ever_direct->store(true);
  co_return OpReply{std::move(info), {}};
}

asio::awaitable<Result<OpReply>> op_status(Dispatcher &d) {
  auto b = co_await d.current();
  if (!b) co_return OpReply{unbound_status(), {}};
  EndpointFacts facts;
  facts.open_streams = b->open_streams();
  facts.id = b->endpoint.id();
  facts.addr = b->endpoint.addr();
  facts.bound_sockets = b->endpoint.bound_sockets();
  facts.mdns_active = b->mdns_active;
  // The set is copied out of the callback. If that access fails, status still answers, without
  // these peers.
  if (auto peers = b->lan_peers->with([](auto &set) { return set; }); peers.ok())
    facts.lan_peers = std::move(peers).value();
  // Inserting into the same set lists a peer known from both sources once.
  for (const auto &id : b->lan_hints->peers()) facts.lan_peers.insert(id);
  co_return OpReply{status_object(facts), {}};
}

}  // namespace quelt::peer
