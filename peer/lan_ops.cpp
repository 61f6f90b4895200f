// The ops ticket and lanHint.
#include "base/log.hpp"
#include "peer/head_args.hpp"
#include "peer/ops.hpp"
#include "peer/peer_address.hpp"

namespace quelt::peer {

asio::awaitable<Result<OpReply>> op_ticket(Dispatcher &d) {
  auto b = co_await d.bound();
  if (!b) co_return std::move(b).take_error();
  Json head = Json::object();
  head["ticket"] = transport::ticket_text((*b)->endpoint.addr());
  co_return OpReply{std::move(head), {}};
}

asio::awaitable<Result<OpReply>> op_lan_hint(Dispatcher &d, const Json &head) {
  const std::vector<std::string> addrs = string_items(head, "addrs");
  auto b = co_await d.bound();
  if (!b) co_return std::move(b).take_error();
  auto id_text = required_str(head, "endpointId");
  if (!id_text) co_return std::move(id_text).take_error();
  auto id = parse_endpoint_id_text(*id_text);
  if (!id) co_return std::move(id).take_error();
  bool changed = false;
  if (*id != (*b)->endpoint.id()) {
    LanAddrSet set;
    for (const auto &text : addrs) {
      if (set.size() >= kMaxLanAddrs) break;
      if (auto a = transport::parse_socket_addr(text)) set.insert(*a);
    }
    changed = (*b)->lan_hints->set_peer_lan_addrs(*id, std::move(set));
    if (changed)
      QLOG_INFO(kLogTarget, "iroh: LAN addresses of {} from the shell: {}", id->short_text(),
                lan_addrs_text((*b)->lan_hints->lan_addrs_of(*id)));
  }
  Json reply = Json::object();
  reply["changed"] = changed;
  co_return OpReply{std::move(reply), {}};
}

}  // namespace quelt::peer
