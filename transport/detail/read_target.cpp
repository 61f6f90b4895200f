#include "transport/detail/read_target.hpp"

#include <algorithm>
#include <cstring>

namespace quelt::transport::detail {

size_t ReadTarget::fill(const uint8_t *p, size_t n) {
  std::lock_guard lk(mu_);
  if (!data_) return 0;
  const size_t k = std::min(n, capacity_ - filled_);
  if (k > 0) std::memcpy(data_ + filled_, p, k);
  filled_ += k;
  return k;
}

size_t ReadTarget::filled() {
  std::lock_guard lk(mu_);
  return filled_;
}

void ReadTarget::close() {
  std::lock_guard lk(mu_);
  data_ = nullptr;
}

}  // namespace quelt::transport::detail
