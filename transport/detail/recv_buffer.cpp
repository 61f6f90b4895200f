#include "transport/detail/recv_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace quelt::transport::detail {

namespace {
// An emptied buffer keeps an allocation up to this size for the next bytes.
constexpr size_t kKeptCapacity = 64u << 10;
}  // namespace

void ByteMeter::add(size_t n) {
  const size_t v = now.fetch_add(n) + n;
  size_t p = peak.load();
  while (v > p && !peak.compare_exchange_weak(p, v)) {
  }
}

void RecvBuffer::append(const uint8_t *data, size_t n) {
  if (n == 0) return;
  // Read bytes are dropped from the front once they are at least half of the buffer: a byte
  // moved is paid for by a byte read before it, and the buffer stays under about twice the
  // unread bytes.
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buf_.insert(buf_.end(), data, data + n);
  account();
}

void RecvBuffer::drop(size_t n) {
  head_ += std::min(n, size());
  if (head_ == buf_.size()) {
    head_ = 0;
    buf_.clear();
    if (buf_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(buf_);
    account();
  }
}

void RecvBuffer::clear() {
  std::vector<uint8_t>().swap(buf_);
  head_ = 0;
  account();
}

void RecvBuffer::account() {
  const size_t cap = buf_.capacity();
  if (cap > counted_)
    meter_->add(cap - counted_);
  else if (cap < counted_)
    meter_->sub(counted_ - cap);
  counted_ = cap;
}

}  // namespace quelt::transport::detail
