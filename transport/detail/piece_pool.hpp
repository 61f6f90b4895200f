// Buffers for the pieces write_all hands to the runner. A piece comes back here once its last
// reference goes (on the runner, when the peer acknowledged it), and a later piece reuses it:
// a long write does not map, fault in and give back fresh memory for every piece. At most
// kMaxIdle buffers wait here; they go with the pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/guarded.hpp"

namespace quelt::transport::detail {

class PiecePool : public std::enable_shared_from_this<PiecePool> {
 public:
  static constexpr size_t kMaxIdle = 2;
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

  // A buffer holding a copy of `first` followed by `second`.
  Bytes copy_of(std::span<const uint8_t> first, std::span<const uint8_t> second = {});
  size_t idle() const;

 private:
  void give_back(std::vector<uint8_t> *buf);

  Guarded<std::vector<std::unique_ptr<std::vector<uint8_t>>>> idle_{LockRank::kPiecePool};
};

}  // namespace quelt::transport::detail
