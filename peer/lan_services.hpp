// The two multicast-DNS services the peer core uses on the local network, behind small
// interfaces so that a bind can run without them (and tests can stand in for them):
// - the multicast-DNS address lookup: announces our endpoint and resolves peers found there;
//   reports peers discovered and expired;
// - the DNS-SD browser: reports resolved and removed instances of one service type.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "transport/address_lookup.hpp"
#include "transport/dns_sd_browser.hpp"
#include "transport/endpoint.hpp"
#include "transport/event_stream.hpp"
#include "transport/mdns_lookup.hpp"

namespace quelt::peer {

// Peers discovered and expired, as the multicast-DNS lookup reports them.
using MdnsPeerEvent = transport::MdnsEvent;

// An address lookup that also announces the endpoint. It lives while the endpoint's lookup set
// holds it; its event streams end when it goes.
class MdnsLookup : public transport::AddressLookup {
 public:
  virtual transport::EventStream<MdnsPeerEvent> subscribe() = 0;
};

// Instances resolved and removed, as the DNS-SD browser reports them.
using DnsSdEvent = transport::BrowseEvent;

class DnsSdBrowser {
 public:
  virtual ~DnsSdBrowser() = default;
  // The events of the browse; the stream ends at shutdown.
  virtual transport::EventStream<DnsSdEvent> events() = 0;
  virtual void shutdown() = 0;
};

// Empty members stand for the transport layer's services.
struct LanServices {
  // Creates the multicast-DNS lookup for a bound endpoint.
  std::function<Result<std::shared_ptr<MdnsLookup>>(const transport::Endpoint &)> mdns_lookup;
  // Creates a browsing service for a service type and starts browsing.
  std::function<Result<std::shared_ptr<DnsSdBrowser>>(std::string_view service_type)> browse;
};

// The transport layer's services.
Result<std::shared_ptr<MdnsLookup>> transport_mdns_lookup(const transport::Endpoint &endpoint);
Result<std::shared_ptr<DnsSdBrowser>> transport_browse(std::string_view service_type);

}  // namespace quelt::peer
