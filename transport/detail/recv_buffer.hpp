// The received, not yet read bytes of one stream, in one contiguous buffer: memory follows
// the bytes (not the number of STREAM frames they came in) and a read costs time in
// proportion to what it takes. The buffer's allocation is counted in a meter shared by every
// stream of an endpoint.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelt::transport::detail {

// Bytes held by receive buffers (their allocations), now and at most so far.
struct ByteMeter {
  std::atomic<size_t> now{0};
  std::atomic<size_t> peak{0};
  void add(size_t n);
  void sub(size_t n) { now.fetch_sub(n); }
};

class RecvBuffer {
 public:
  explicit RecvBuffer(std::shared_ptr<ByteMeter> meter) : meter_(std::move(meter)) {}
  ~RecvBuffer() { meter_->sub(counted_); }
  RecvBuffer(const RecvBuffer &) = delete;
  RecvBuffer &operator=(const RecvBuffer &) = delete;

  size_t size() const { return buf_.size() - head_; }
  bool empty() const { return size() == 0; }
  void append(const uint8_t *data, size_t n);
  // The unread bytes, read from the front: `front()[0 .. size())`, then `drop(n)` the ones used.
  const uint8_t *front() const { return buf_.data() + head_; }
  void drop(size_t n);
  // Drops everything and gives the memory back.
  void clear();

 private:
  void account();

  std::shared_ptr<ByteMeter> meter_;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;     // bytes before it were read
  size_t counted_ = 0;  // the allocation the meter knows of
};

}  // namespace quelt::transport::detail
