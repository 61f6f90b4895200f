// Guarded<T>: a value that is reachable only through its lock. lock() returns the only handle to
// the value; the lock is held while the handle lives. A function that needs the lock takes the
// handle, or the reference it gives, as a parameter.
//
// Each guarded lock has a rank (base/lock_rank.hpp). In debug builds every lock checks that the
// calling thread holds no lock of the same or a higher rank, and ends the program with a message
// when it does; release builds keep no record and check nothing.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "base/lock_rank.hpp"

namespace quelt {

namespace lock_order {

#ifdef NDEBUG
inline constexpr bool kChecked = false;
#else
inline constexpr bool kChecked = true;
#endif

// The ranks this thread holds, in the order taken (debug builds only).
struct HeldRanks {
  std::array<LockRank, 32> ranks{};
  std::size_t count = 0;
};
inline thread_local HeldRanks held_ranks;

[[noreturn]] inline void fail(const char *what, LockRank taking, LockRank held) {
  std::fprintf(stderr, "lock order broken: %s (taking rank %u while rank %u is held)\n", what,
               static_cast<unsigned>(taking), static_cast<unsigned>(held));
  std::abort();
}

// Notes that this thread is about to take a lock of `rank`; fails when it holds one of the same
// or a higher rank.
inline void note_taking(LockRank rank) {
  if constexpr (kChecked) {
    HeldRanks &held = held_ranks;
    for (std::size_t i = 0; i < held.count; ++i)
      if (held.ranks[i] >= rank) fail("a lock taken out of order", rank, held.ranks[i]);
    if (held.count == held.ranks.size()) fail("too many locks held", rank, held.ranks[0]);
    held.ranks[held.count++] = rank;
  }
}

// Notes that this thread let go of a lock of `rank` (locks may be released in any order).
inline void note_released(LockRank rank) {
  if constexpr (kChecked) {
    HeldRanks &held = held_ranks;
    for (std::size_t i = held.count; i > 0; --i) {
      if (held.ranks[i - 1] != rank) continue;
      for (std::size_t j = i; j < held.count; ++j) held.ranks[j - 1] = held.ranks[j];
      --held.count;
      return;
    }
  }
}

// The record of one held lock, for as long as it lives.
class Hold {
 public:
  Hold() = default;
  explicit Hold(LockRank rank) : rank_(rank), active_(true) { note_taking(rank); }
  Hold(Hold &&other) noexcept : rank_(other.rank_), active_(std::exchange(other.active_, false)) {}
  Hold &operator=(Hold &&other) noexcept {
    if (this != &other) {
      reset();
      rank_ = other.rank_;
      active_ = std::exchange(other.active_, false);
    }
    return *this;
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  ~Hold() { reset(); }

  void reset() {
    if (std::exchange(active_, false)) note_released(rank_);
  }

 private:
  LockRank rank_{};
  bool active_ = false;
};

}  // namespace lock_order

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  // Access to the value while the lock is held.
  template <class U, class Lock>
  class Handle {
   public:
    Handle(Handle &&) noexcept = default;
    Handle &operator=(Handle &&) = delete;
    U &operator*() const { return *value_; }
    U *operator->() const { return value_; }

    // Lets go of the lock until `ready(value)` holds and `cv` is notified, then holds it again.
    template <class Ready>
    requires std::is_same_v<Lock, std::unique_lock<std::mutex>>
    void wait(std::condition_variable &cv, Ready ready) {
      cv.wait(lock_, [&] { return ready(*value_); });
    }
    // As wait(), but gives up after `timeout`: whether `ready(value)` holds.
    template <class Rep, class Period, class Ready>
    requires std::is_same_v<Lock, std::unique_lock<std::mutex>>
    bool wait_for(std::condition_variable &cv, std::chrono::duration<Rep, Period> timeout,
                  Ready ready) {
      return cv.wait_for(lock_, timeout, [&] { return ready(*value_); });
    }

   private:
    friend class Guarded;
    Handle(lock_order::Hold hold, Lock lock, U *value)
        : hold_(std::move(hold)), lock_(std::move(lock)), value_(value) {}
    // Declared first: the rank is dropped after the lock is released.
    lock_order::Hold hold_;
    Lock lock_;
    U *value_;
  };

  using Locked = Handle<T, std::unique_lock<Mutex>>;
  using ConstLocked = Handle<const T, std::unique_lock<Mutex>>;
  using SharedLocked = Handle<const T, std::shared_lock<Mutex>>;

  template <class... Args>
  explicit Guarded(LockRank rank, Args &&...args)
      : rank_(rank), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  Locked lock() {
    lock_order::Hold hold(rank_);
    return Locked(std::move(hold), std::unique_lock<Mutex>(mutex_), &value_);
  }
  ConstLocked lock() const {
    lock_order::Hold hold(rank_);
    return ConstLocked(std::move(hold), std::unique_lock<Mutex>(mutex_), &value_);
  }
  // A reading handle that other readers may hold at the same time.
  SharedLocked lock_shared() const requires std::is_same_v<Mutex, std::shared_mutex> {
    lock_order::Hold hold(rank_);
    return SharedLocked(std::move(hold), std::shared_lock<Mutex>(mutex_), &value_);
  }

  // Runs `fn(value)` under the lock and returns a copy of what it returns.
  template <class F>
  auto with(F &&fn) {
    auto held = lock();
    return std::forward<F>(fn)(*held);
  }
  template <class F>
  auto with(F &&fn) const {
    auto held = lock();
    return std::forward<F>(fn)(*held);
  }

 private:
  const LockRank rank_;
  mutable Mutex mutex_;
  T value_;
};

}  // namespace quelt
