// A lock for a shared table that stays broken once a holder has failed (thrown) while holding
// it: the table may be half-changed, so every later lock answers kPoisonedLockText instead of
// handing it out. Held for one table operation, never across a wait.
#pragma once

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace quelt::async {

inline constexpr const char *kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonLock {
 public:
  // Access to the value while the lock is held. When the guard is destroyed because an
  // exception is unwinding through the holder, the lock becomes poisoned.
  class Guard {
   public:
    Guard(Guard &&o) noexcept : owner_(std::exchange(o.owner_, nullptr)), uncaught_(o.uncaught_) {}
    Guard &operator=(Guard &&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T &operator*() const { return owner_->value_; }
    T *operator->() const { return &owner_->value_; }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock *owner) : owner_(owner), uncaught_(std::uncaught_exceptions()) {}
    PoisonLock *owner_;
    int uncaught_;
  };

  template <class... Args>
  explicit PoisonLock(Args &&...args) : value_(std::forward<Args>(args)...) {}
  PoisonLock(const PoisonLock &) = delete;
  PoisonLock &operator=(const PoisonLock &) = delete;

  // The guard, or kPoisonedLockText when an earlier holder failed.
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return Error{kPoisonedLockText};
    }
    return Guard(this);
  }

  // Runs `fn(value)` under the lock. The value of `fn`, or kPoisonedLockText. An exception
  // from `fn` poisons the lock and continues to the caller.
  template <class F, class R = std::invoke_result_t<F, T &>>
  Result<std::conditional_t<std::is_void_v<R>, void, R>> with(F &&fn) {
    auto guard = lock();
    if (!guard.ok()) return Error{kPoisonedLockText};
    if constexpr (std::is_void_v<R>) {
      fn(**guard);
      return Status();
    } else {
      return fn(**guard);
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace quelt::async
