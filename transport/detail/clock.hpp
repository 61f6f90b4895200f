// The clock ngtcp2 runs on: the steady clock, in nanoseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace quelt::transport::detail {

inline uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace quelt::transport::detail
