// What agent connections may make the shell hold. Every byte a connection keeps (its unparsed
// input, the requests it has in flight with their arguments, the replies not yet written) is
// taken from the connection's budget and from the budget of all connections together. A reader
// that cannot take more stops reading its connection until bytes come back (back-pressure); a
// request that could never fit is refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/watch.hpp"

namespace quelt::agent {

// A count of bytes with a limit, safe from any thread. Every give-back wakes the waiters of
// `released`.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget &) = delete;
  ByteBudget &operator=(const ByteBudget &) = delete;

  // Takes `n` bytes unless the count would pass the limit (false, nothing taken then).
  bool try_take(size_t n);
  // Takes `n` bytes whatever the limit (for small lines that must not be lost).
  void take_anyway(size_t n) { held_.fetch_add(n); }
  void give_back(size_t n);
  size_t held() const { return held_.load(); }
  size_t limit() const { return limit_; }
  async::Watch<int> &released() { return released_; }

 private:
  const size_t limit_;
  std::atomic<size_t> held_{0};
  async::Watch<int> released_;
};

// One connection's bytes: each take is from the connection's own budget and the shared one.
// What the connection still holds when it is destroyed goes back to the shared budget.
class ConnectionMemory {
 public:
  ConnectionMemory(size_t limit, std::shared_ptr<ByteBudget> all);
  ~ConnectionMemory();
  ConnectionMemory(const ConnectionMemory &) = delete;
  ConnectionMemory &operator=(const ConnectionMemory &) = delete;

  bool try_take(size_t n);
  void take_anyway(size_t n);
  void give_back(size_t n);
  // Whether `n` more bytes fit in both budgets now.
  bool fits(size_t n) const;
  // Whether `n` bytes could ever fit in the connection's budget, beside `kept` bytes it keeps.
  bool could_fit(size_t n, size_t kept) const {
    return n <= own_.limit() && kept <= own_.limit() - n;
  }
  size_t limit() const { return own_.limit(); }
  ByteBudget &all() { return *all_; }

 private:
  ByteBudget own_;
  std::shared_ptr<ByteBudget> all_;
};

// Bytes taken from a connection's budget, given back when this is destroyed.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(std::shared_ptr<ConnectionMemory> memory, size_t n)
      : memory_(std::move(memory)), n_(n) {}
  HeldBytes(HeldBytes &&other) noexcept : memory_(std::move(other.memory_)), n_(other.n_) {
    other.n_ = 0;
  }
  HeldBytes &operator=(HeldBytes &&other) noexcept;
  ~HeldBytes() { reset(); }
  void reset();
  size_t size() const { return n_; }

 private:
  std::shared_ptr<ConnectionMemory> memory_;
  size_t n_ = 0;
};

// What the shell holds for one line of an agent: `reading` while it is parsed (the line and the
// value read from it, strings included), `held` for the parsed message while it is in
// flight. Estimated from the text with every value at its largest cost, so that a line of
// millions of small values is known before it is parsed.
struct LineCost {
  size_t reading = 0;
  size_t held = 0;
};
LineCost line_cost(std::string_view line);

// What a queued line costs beside its characters (the string and its place in the queue).
inline constexpr size_t kQueuedLineOverhead = 64;

// "<n> MiB" rounded up, for messages.
std::string mib_text(size_t bytes);

}  // namespace quelt::agent
