// Locks that stay broken once a holder has failed (thrown) while holding them: what they guard
// may be half-changed, so every later lock answers kPoisonedLockText instead of handing it out.
// Blocking locks, held for one operation, never across a wait.
//   PoisonMutex   guards data kept elsewhere (a registry's members, a store's connection).
//   PoisonLock<T> owns the value it guards and hands it out only under the lock.
// Given a rank (base/lock_rank.hpp), a lock takes part in the lock-order check of debug builds.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/guarded.hpp"
#include "base/result.hpp"

namespace quelt::async {

inline constexpr const char *kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  // Holds the lock until destroyed or released. When it lets go because an exception is
  // unwinding through the holder, the lock becomes poisoned.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard &&other) noexcept
        : hold_(std::move(other.hold_)),
          owner_(std::exchange(other.owner_, nullptr)),
          uncaught_(other.uncaught_) {}
    Guard &operator=(Guard &&other) noexcept {
      if (this != &other) {
        release();
        hold_ = std::move(other.hold_);
        owner_ = std::exchange(other.owner_, nullptr);
        uncaught_ = other.uncaught_;
      }
      return *this;
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ~Guard() { release(); }

    // Lets go of the lock early (poisoning it when an exception is unwinding).
    void release() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
      owner_ = nullptr;
      hold_.reset();
    }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex *owner, lock_order::Hold hold)
        : hold_(std::move(hold)), owner_(owner), uncaught_(std::uncaught_exceptions()) {}
    lock_order::Hold hold_;
    PoisonMutex *owner_ = nullptr;
    int uncaught_ = 0;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(LockRank rank) : rank_(rank) {}
  PoisonMutex(const PoisonMutex &) = delete;
  PoisonMutex &operator=(const PoisonMutex &) = delete;

  // Waits for the lock; kPoisonedLockText (the lock not held) when an earlier holder failed.
  Result<Guard> lock() {
    lock_order::Hold hold;
    if (rank_) hold = lock_order::Hold(*rank_);
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return make_error(kPoisonedLockText);
    }
    return Guard(this, std::move(hold));
  }

  bool poisoned() const { return poisoned_.load(); }

  // For tests: the state after a holder failed.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::optional<LockRank> rank_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

template <class T>
class PoisonLock {
 public:
  // Access to the value while the lock is held.
  class Guard {
   public:
    Guard(Guard &&) noexcept = default;
    Guard &operator=(Guard &&) = delete;
    T &operator*() const { return *value_; }
    T *operator->() const { return value_; }

   private:
    friend class PoisonLock;
    Guard(PoisonMutex::Guard held, T *value) : held_(std::move(held)), value_(value) {}
    PoisonMutex::Guard held_;
    T *value_;
  };

  template <class... Args>
  explicit PoisonLock(Args &&...args) : value_(std::forward<Args>(args)...) {}
  template <class... Args>
  explicit PoisonLock(LockRank rank, Args &&...args)
      : mutex_(rank), value_(std::forward<Args>(args)...) {}
  PoisonLock(const PoisonLock &) = delete;
  PoisonLock &operator=(const PoisonLock &) = delete;

  // The guard, or kPoisonedLockText when an earlier holder failed.
  Result<Guard> lock() {
    QUELT_TRY(held, mutex_.lock());
    return Guard(std::move(held), &value_);
  }

  // Runs `fn(value)` under the lock. The value of `fn`, or kPoisonedLockText. An exception
  // from `fn` poisons the lock and continues to the caller.
  template <class F, class R = std::invoke_result_t<F, T &>>
  Result<std::conditional_t<std::is_void_v<R>, void, R>> with(F &&fn) {
    auto guard = lock();
    if (!guard.ok()) return make_error(kPoisonedLockText);
    if constexpr (std::is_void_v<R>) {
      fn(**guard);
      return Status();
    } else {
      return fn(**guard);
    }
  }

  bool poisoned() const { return mutex_.poisoned(); }

 private:
  PoisonMutex mutex_;
  T value_;
};

}  // namespace quelt::async
