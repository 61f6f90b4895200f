/*
 * Adapts the transport layer's multicast-DNS lookup and DNS-SD browser to the MdnsLookup and
 * DnsSdBrowser interfaces. Each factory function creates the transport object, passes a failure on
 * as an error, and wraps a success in a class whose destructor shuts the object down.
 */
#include "peer/lan_services.hpp"

namespace quelt::peer {

namespace {

// The layer's lookup, owned by the endpoint's lookup set through this wrapper.
class TransportMdnsLookup : public MdnsLookup {
 public:
  explicit TransportMdnsLookup(std::shared_ptr<transport::MdnsLookup> lookup)
      : lookup_(std::move(lookup)) {}
  // The lookup is shared, so dropping this pointer need not destroy it; hence the explicit
  // shutdown.
  ~TransportMdnsLookup() override { lookup_->shutdown(); }
  std::vector<transport::LookupRecord> resolve(const transport::EndpointId &id) override {
    return lookup_->resolve(id);
  }
  transport::EventStream<MdnsPeerEvent> subscribe() override { return lookup_->subscribe(); }

 private:
  std::shared_ptr<transport::MdnsLookup> lookup_;
};

class TransportBrowser : public DnsSdBrowser {
 public:
  TransportBrowser(transport::DnsSdBrowser browser, transport::EventStream<DnsSdEvent> events)
      : browser_(std::move(browser)), events_(std::move(events)) {}
  // Runs even after an explicit shutdown(), so the transport browser can be shut down twice.
  ~TransportBrowser() override { browser_.shutdown(); }
  // Starts no new browse: it returns the stream that was obtained at creation.
  transport::EventStream<DnsSdEvent> events() override { return events_; }
  void shutdown() override { browser_.shutdown(); }

 private:
  transport::DnsSdBrowser browser_;
  transport::EventStream<DnsSdEvent> events_;
};

}  // namespace

Result<std::shared_ptr<MdnsLookup>> transport_mdns_lookup(const transport::Endpoint &endpoint) {
  QUELT_TRY(lookup, transport::MdnsLookup::create(endpoint));
  return std::shared_ptr<MdnsLookup>(std::make_shared<TransportMdnsLookup>(std::move(lookup)));
}

Result<std::shared_ptr<DnsSdBrowser>> transport_browse(std::string_view service_type) {
  QUELT_TRY(browser, transport::DnsSdBrowser::create());
  auto events = browser.browse(service_type);
  if (!events.ok()) {
    // No wrapper exists yet whose destructor would do this, so the browser is shut down here
    // before the error is returned.
    browser.shutdown();
    return std::move(events).take_error();
  }
  return std::shared_ptr<DnsSdBrowser>(
      std::make_shared<TransportBrowser>(std::move(browser), std::move(events).value()));
}

}  // namespace quelt::peer
