#include "transport/dns_sd_browser.hpp"

#include <mutex>

namespace quelt::transport {

struct DnsSdBrowser::State {
  std::shared_ptr<detail::Runner> runner;
  std::mutex mu;
  std::shared_ptr<mdns::Agent> agent;
  bool shut = false;
  ~State() {
    if (agent) agent->stop();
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
  std::lock_guard lk(state_->mu);
  if (state_->shut) return make_error("DNS-SD browser is shut down");
  if (state_->agent) return make_error("DNS-SD browser is already browsing");
  QUELT_TRY(agent,
            mdns::Agent::start(state_->runner, std::string(service_type), std::nullopt, timing));
  state_->agent = agent;
  return state_->agent->subscribe();
}

void DnsSdBrowser::shutdown() {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  state_->shut = true;
  if (state_->agent) state_->agent->stop();
}

}  // namespace quelt::transport
