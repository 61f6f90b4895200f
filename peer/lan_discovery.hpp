// LAN discovery by DNS-SD: a browser of the peer service type whose resolved instances enter
// the LAN hints (and whose removed ones leave them), and the watcher that keeps the set of
// peers the multicast-DNS lookup reports present.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

#include "base/result.hpp"
#include "peer/bound_endpoint.hpp"
#include "peer/lan_hints.hpp"
#include "peer/lan_services.hpp"
#include "peer/settings.hpp"

namespace quelt::peer {

// Starts browsing the peer service type and the task that feeds `hints`; the browser, or the
// text of the failure.
Result<std::shared_ptr<DnsSdBrowser>> start_lan_browser(const PeerSettings &settings,
                                                        const asio::any_io_executor &executor,
                                                        const transport::EndpointId &own_id,
                                                        std::shared_ptr<LanHints> hints);

// Applies browse events to `hints` until the stream ends.
asio::awaitable<void> lan_browser_task(transport::EventStream<DnsSdEvent> events,
                                       transport::EndpointId own_id,
                                       std::shared_ptr<LanHints> hints);

// Applies discovered/expired events to `peers` until the stream ends (or the set's lock is
// poisoned).
asio::awaitable<void> watch_mdns_peers(transport::EventStream<MdnsPeerEvent> events,
                                       std::shared_ptr<LanPeers> peers);

}  // namespace quelt::peer
