#include "transport/address_lookup.hpp"

namespace quelt::transport {

void AddressLookupSet::add(std::shared_ptr<AddressLookup> lookup) {
  if (!lookup) return;
  std::lock_guard lk(mu_);
  lookups_.push_back(std::move(lookup));
}

std::vector<LookupRecord> AddressLookupSet::resolve(const EndpointId &id) const {
  std::vector<std::shared_ptr<AddressLookup>> copy;
  {
    std::lock_guard lk(mu_);
    copy = lookups_;
  }
  std::vector<LookupRecord> out;
  for (auto &l : copy) {
    auto records = l->resolve(id);
    out.insert(out.end(), records.begin(), records.end());
  }
  return out;
}

size_t AddressLookupSet::size() const {
  std::lock_guard lk(mu_);
  return lookups_.size();
}

void AddressLookupSet::clear() {
  std::lock_guard lk(mu_);
  lookups_.clear();
}

}  // namespace quelt::transport
