/*
 * Copies arriving bytes into a waiting reader's buffer under a lock that close() also takes, so no
 * copy is under way once close() returns.
 */
#include "transport/detail/read_target.hpp"

#include <algorithm>
#include <cstring>

namespace quelt::transport::detail {

size_t ReadTarget::fill(const uint8_t *p, size_t n) {
  auto buffer = buffer_.lock();
  if (!buffer->data) return 0;
  // With capacity 10 and 8 filled, n = 5 takes 2.
  const size_t k = std::min(n, capacity_ - buffer->filled);
  if (k > 0) std::memcpy(buffer->data + buffer->filled, p, k);
  buffer->filled += k;
  return k;
}

size_t ReadTarget::filled() {
  return buffer_.lock()->filled;
}

void ReadTarget::close() {
  buffer_.lock()->data = nullptr;
}

}  // namespace quelt::transport::detail
