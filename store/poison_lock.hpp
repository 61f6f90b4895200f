// A mutual-exclusion lock with a poisoned flag. When a holder unwinds abnormally (an exception
// passes through its guard), the lock is released and marked poisoned; from then on every attempt
// to take it fails with the poisoned-lock text until the program ends.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "base/result.hpp"

namespace quelt::store {

inline constexpr const char *kPoisonedLockText = "poisoned lock: another task failed inside";

inline Error poisoned_lock_error() {
  return make_error(kPoisonedLockText);
}

class PoisonLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard &&other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
    Guard &operator=(Guard &&other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
        exceptions_ = other.exceptions_;
      }
      return *this;
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ~Guard() { release(); }

    // Releases the lock early; poisons it when an exception is unwinding through the holder.
    void release() {
      if (lock_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_.store(true);
      lock_->mutex_.unlock();
      lock_ = nullptr;
    }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock *lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
    PoisonLock *lock_ = nullptr;
    int exceptions_ = 0;
  };

  // Takes the lock, or fails with the poisoned-lock text (the lock is then not held).
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return poisoned_lock_error();
    }
    return Guard(this);
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace quelt::store
