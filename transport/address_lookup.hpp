// Address lookups: services the endpoint asks for a peer's addresses when it dials an id
// without direct addresses. The program adds its own lookups to an endpoint's set; the
// multicast-DNS lookup is one too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "transport/endpoint_addr.hpp"

namespace quelt::transport {

struct LookupRecord {
  EndpointAddr addr;
  std::string provenance;  // which lookup produced it, e.g. "mdns"
};

class AddressLookup {
 public:
  virtual ~AddressLookup() = default;
  // Called on the endpoint's thread while it dials; must not block and must be thread-safe.
  virtual std::vector<LookupRecord> resolve(const EndpointId &id) = 0;
};

// Thread-safe set of lookups owned by one endpoint.
class AddressLookupSet {
 public:
  void add(std::shared_ptr<AddressLookup> lookup);
  // Every record of every lookup, in the order the lookups were added.
  std::vector<LookupRecord> resolve(const EndpointId &id) const;
  size_t size() const;
  void clear();

 private:
  // Copied out before a lookup runs, and let go of outside the lock.
  Guarded<std::vector<std::shared_ptr<AddressLookup>>> lookups_{LockRank::kAddressLookups};
};

}  // namespace quelt::transport
