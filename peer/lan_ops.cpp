// The ops ticket and lanHint.
#include "base/log.hpp"
#include "peer/head_args.hpp"
#include "peer/ops.hpp"
#include "peer/peer_address.hpp"

namespace quelt::peer {

// The ticket is built anew from the endpoint's address on each call, so an earlier one may differ.
asio::awaitable<Result<OpReply>> op_ticket(Dispatcher &d) {
  QUELT_CO_TRY(b, co_await d.bound());
  Json head = Json::object();
  head["ticket"] = transport::ticket_text(b->endpoint.addr());
  co_return OpReply{std::move(head), {}};
}

asio::awaitable<Result<OpReply>> op_lan_hint(Dispatcher &d, const Json &head) {
  const std::vector<std::string> addrs = string_items(head, "addrs");
  QUELT_CO_TRY(b, co_await d.bound());
  QUELT_CO_TRY(id_text, required_str(head, "endpointId"));
  QUELT_CO_TRY(id, parse_endpoint_id_text(id_text));
  bool changed = false;
  // A hint about this endpoint's own id is not stored; the reply is then `changed` false, not an
  // error.
  if (id != b->endpoint.id()) {
    LanAddrSet set;
    for (const auto &text : addrs) {
      // Counts distinct parsed addresses, so duplicates and unparsable texts use up no place. The
      // first 16 in list order are kept.
      if (set.size() >= kMaxLanAddrs) break;
      if (auto a = transport::parse_socket_addr(text)) set.insert(*a);
    }
    // An empty list, or one where nothing parses, gives an empty set and so removes the peer's
    // entry.
    changed = b->lan_hints->set_peer_lan_addrs(id, std::move(set));
    if (changed)
      QLOG_INFO(kLogTarget, "iroh: LAN addresses of {} from the shell: {}", id.short_text(),
                lan_addrs_text(b->lan_hints->lan_addrs_of(id)));
  }
  Json reply = Json::object();
  reply["changed"] = changed;
  co_return OpReply{std::move(reply), {}};
}

}  // namespace quelt::peer
