// A DNS-SD browsing service over multicast DNS: browse one service type and report its
// instances as they resolve (name, addresses, port) and as they go. Runs on a thread of its
// own until shut down.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "transport/event_stream.hpp"
#include "transport/mdns/mdns_agent.hpp"

namespace quelt::transport {

using BrowseEvent = mdns::ServiceEvent;

class DnsSdBrowser {
 public:
  DnsSdBrowser() = default;
  static Result<DnsSdBrowser> create();

  // Starts browsing (once per browser). Errors: already browsing or shut down, no multicast
  // interface, socket failures. The stream ends at shutdown.
  Result<EventStream<BrowseEvent>> browse(std::string_view service_type, mdns::Timing timing = {});
  // Stops browsing and ends the event stream. Idempotent; also done when the last copy goes.
  void shutdown();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelt::transport
