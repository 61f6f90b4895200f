// An async mutex that grants the lock in arrival order: unlock() hands it straight to the
// oldest waiter, so no later locker can overtake one that is already waiting.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/wait_queue.hpp"

namespace quelt::async {

class Mutex {
 public:
  // Owns the lock while it lives (and is not empty). An empty guard owns nothing: lock() gives
  // one only when its wait was cancelled.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard &&o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard &operator=(Guard &&o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return m_ != nullptr; }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    friend class Mutex;
    explicit Guard(Mutex *m) : m_(m) {}
    Mutex *m_ = nullptr;
  };

  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  asio::awaitable<Guard> lock() {
    std::error_code ec = co_await detail::wait_on(queue_, locked_, [](bool &locked) {
      if (locked) return false;
      locked = true;
      return true;
    });
    if (ec) co_return Guard();
    co_return Guard(this);
  }

  std::optional<Guard> try_lock() {
    auto locked = locked_.lock();
    if (*locked) return std::nullopt;
    *locked = true;
    return Guard(this);
  }

  bool locked() const { return *locked_.lock(); }

 private:
  void unlock() {
    std::optional<detail::WaitQueue::Wake> next;
    {
      auto locked = locked_.lock();
      next = queue_->pop();
      // With a waiter the lock passes to it and stays locked.
      if (!next) *locked = false;
    }
    if (next) (*next)(std::error_code());
  }

  // Whether the lock is taken (given to a waiter counts as taken).
  Guarded<bool> locked_{LockRank::kAsyncState, false};
  std::shared_ptr<detail::WaitQueue> queue_ = std::make_shared<detail::WaitQueue>();
};

}  // namespace quelt::async
