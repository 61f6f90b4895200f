/*
 * Keeps two records of the local network current from event streams. start_lan_browser opens a
 * browser and spawns lan_browser_task, which turns instance names into endpoint ids and writes
 * their addresses to the shared hints. watch_mdns_peers separately maintains a set of present ids.
 * Both loops end when their stream yields nothing.
 */
#include "peer/lan_discovery.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "peer/constants.hpp"
#include "peer/instance_name.hpp"

namespace quelt::peer {

Result<std::shared_ptr<DnsSdBrowser>> start_lan_browser(const PeerSettings &settings,
                                                        const asio::any_io_executor &executor,
                                                        const transport::EndpointId &own_id,
                                                        std::shared_ptr<LanHints> hints) {
  QUELT_TRY(browser, settings.lan.browse ? settings.lan.browse(kLanServiceType)
                                         : transport_browse(kLanServiceType));
  // The task receives the event stream and the hints but not the browser, which goes back to the
  // caller to keep.
  asio::co_spawn(executor, lan_browser_task(browser->events(), own_id, std::move(hints)),
                 asio::detached);
  return std::move(browser);
}

asio::awaitable<void> lan_browser_task(transport::EventStream<DnsSdEvent> events,
                                       transport::EndpointId own_id,
                                       std::shared_ptr<LanHints> hints) {
  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return;
    auto id = endpoint_id_from_instance_name(event->instance);
    // Skips names that carry no id, and this endpoint's own service, which would otherwise be
    // entered as a peer.
    if (!id || *id == own_id) continue;
    if (event->kind == DnsSdEvent::Kind::Removed) {
      hints->remove_peer_lan_addrs(*id);
      continue;
    }
    LanAddrSet addrs;
    for (const auto &ip : event->addresses) addrs.emplace(ip, event->port);
    // Read before the update, so that only a first sighting is logged, not a later change of
    // addresses. An event without addresses yields an empty set, which removes the entry.
    const bool had = hints->lan_addrs_of(*id).has_value();
    const bool changed = hints->set_peer_lan_addrs(*id, std::move(addrs));
    if (!had && changed)
      QLOG_INFO(kLanLogTarget, "iroh: found {} in the local network (DNS-SD)", id->short_text());
  }
}

asio::awaitable<void> watch_mdns_peers(transport::EventStream<MdnsPeerEvent> events,
                                       std::shared_ptr<LanPeers> peers) {
  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return;
    // Taken after the wait and released at the end of each pass, so the lock is not held while
    // waiting for the next event.
    auto guard = peers->lock();
    if (!guard.ok()) co_return;
    if (event->kind == MdnsPeerEvent::Kind::Discovered) {
      if ((**guard).insert(event->id).second)
        QLOG_INFO(kLogTarget, "iroh: found {} in the local network", event->id.short_text());
    } else {
      (**guard).erase(event->id);
    }
  }
}

}  // namespace quelt::peer
