// A blocking mutex that remembers when a holder left it by an exception: from then on every
// attempt to take it fails with "poisoned lock: another task failed inside".
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

#include "base/result.hpp"

namespace quelt::web_bundle {

inline constexpr const char *kPoisonedLock = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex &m)
        : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard &&) = default;
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > exceptions_) m_->poisoned_.store(true);
    }

   private:
    PoisonMutex *m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the lock; fails when an earlier holder failed while holding it.
  Result<Guard> lock() {
    Guard g(*this);
    if (poisoned_.load()) return make_error(kPoisonedLock);
    return g;
  }

  // For tests: the state after a holder failed.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace quelt::web_bundle
