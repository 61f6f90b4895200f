// Address lookups: services the endpoint asks for a peer's addresses when it dials an id
// without direct addresses. The program adds its own lookups to an endpoint's set; the
// multicast-DNS lookup is one too.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<AddressLookup>> lookups_;
};

}  // namespace quelt::transport
