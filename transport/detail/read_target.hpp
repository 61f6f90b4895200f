// The caller's buffer of a read that waits for data. Bytes that arrive while the stream has
// none buffered are copied straight into it on the runner, once instead of into the stream's
// buffer and out again. The caller's side closes it when it stops waiting, also when its
// coroutine is destroyed before the read completes; from then on the runner leaves the buffer
// alone and keeps arriving bytes in the stream's buffer as usual.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guarded.hpp"

namespace quelt::transport::detail {

class ReadTarget {
 public:
  ReadTarget(uint8_t *data, size_t capacity)
      : capacity_(capacity), buffer_(LockRank::kReadTarget, Buffer{data}) {}
  ReadTarget(const ReadTarget &) = delete;
  ReadTarget &operator=(const ReadTarget &) = delete;

  size_t capacity() const { return capacity_; }
  // Appends what fits of `n` bytes; answers how many were taken (0 once closed or full).
  size_t fill(const uint8_t *p, size_t n);
  // Bytes placed so far.
  size_t filled();
  void close();

 private:
  struct Buffer {
    uint8_t *data;  // nullptr once closed
    size_t filled = 0;
  };
  const size_t capacity_;
  Guarded<Buffer> buffer_;
};

// Held by the caller while it waits: closes the target however the wait ends.
struct ReadTargetCloser {
  ReadTarget &target;
  ~ReadTargetCloser() { target.close(); }
};

}  // namespace quelt::transport::detail
