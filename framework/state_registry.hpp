// The typed state registry: one shared instance per type, registered once, fetched by type from
// any thread for as long as the application lives.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <typeindex>

#include "base/guarded.hpp"

namespace quelt::framework {

class StateRegistry {
 public:
  // Registers `state` as the instance of T. Returns false (and keeps the first) when T already
  // has one or `state` is null.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    if (!state) return false;
    return states_.lock()->try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The instance of T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    auto states = states_.lock();
    auto it = states->find(std::type_index(typeid(T)));
    if (it == states->end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  bool has() const {
    return states_.lock()->count(std::type_index(typeid(T))) != 0;
  }

 private:
  Guarded<std::map<std::type_index, std::any>> states_{LockRank::kStateRegistry};
};

}  // namespace quelt::framework
