/*
 * Keeps the lookups in a locked list but calls and releases them outside the lock. Null entries
 * are refused in add, so resolve can call each one unchecked.
 */
#include "transport/address_lookup.hpp"

namespace quelt::transport {

void AddressLookupSet::add(std::shared_ptr<AddressLookup> lookup) {
  if (!lookup) return;
  lookups_.lock()->push_back(std::move(lookup));
}

std::vector<LookupRecord> AddressLookupSet::resolve(const EndpointId &id) const {
  // The copied pointers keep the lookups alive if clear runs meanwhile.
  const std::vector<std::shared_ptr<AddressLookup>> copy = *lookups_.lock();
  std::vector<LookupRecord> out;
  for (auto &l : copy) {
    auto records = l->resolve(id);
    out.insert(out.end(), records.begin(), records.end());
  }
  return out;
}

size_t AddressLookupSet::size() const {
  return lookups_.lock()->size();
}

void AddressLookupSet::clear() {
  // Declared outside the locked statement, so the lookups are released after the lock.
  std::vector<std::shared_ptr<AddressLookup>> gone;
  lookups_.lock()->swap(gone);
}

}  // namespace quelt::transport
