/*
 * Keeps one mDNS agent and its runner thread in a state shared by copies of the browser. browse()
 * starts the agent and subscribes to it under the lock that shutdown() takes too, so a shutdown
 * comes wholly before or after a start. The agent stays set after shutdown, so a browser that has
 * browsed once cannot start again.
 */
#include "transport/dns_sd_browser.hpp"

namespace quelt::transport {

struct DnsSdBrowser::State {
  struct Browsing {
    std::shared_ptr<mdns::Agent> agent;
    bool shut = false;
  };
  std::shared_ptr<detail::Runner> runner;
  // Held while the agent starts and subscribes; the agent's own lock nests in it.
  Guarded<Browsing> browsing{LockRank::kDnsSdBrowser};
  ~State() {
    auto held = browsing.lock();
    if (held->agent) held->agent->stop();
  }
};

Result<DnsSdBrowser> DnsSdBrowser::create() {
  DnsSdBrowser b;
  b.state_ = std::make_shared<State>();
  b.state_->runner = detail::Runner::start();
  return b;
}

Result<EventStream<BrowseEvent>> DnsSdBrowser::browse(std::string_view service_type,
                                                      mdns::Timing timing) {
  if (!state_) return make_error("DNS-SD browser is not created");
  auto browsing = state_->browsing.lock();
  if (browsing->shut) return make_error("DNS-SD browser is shut down");
  if (browsing->agent) return make_error("DNS-SD browser is already browsing");
  // A failed start leaves agent empty, so browse() may be tried again.
  QUELT_TRY(agent,
            mdns::Agent::start(state_->runner, std::string(service_type), std::nullopt, timing));
  browsing->agent = agent;
  return browsing->agent->subscribe();
}

void DnsSdBrowser::shutdown() {
  if (!state_) return;
  auto browsing = state_->browsing.lock();
  browsing->shut = true;
  if (browsing->agent) browsing->agent->stop();
}

}  // namespace quelt::transport
