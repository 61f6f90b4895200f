#include "transport/detail/piece_pool.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quelt::transport::detail {
namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(PiecePool, ReusesReleasedBuffersUpToTheCapAndCopiesExactly) {
  auto pool = std::make_shared<PiecePool>();
  const auto big = bytes(4096, 1), small = bytes(10, 7);
  auto a = pool->copy_of(big);
  EXPECT_EQ(*a, big);
  const uint8_t *a_mem = a->data();
  a.reset();
  EXPECT_EQ(pool->idle(), 1u);
  // The released buffer carries the next piece, whatever its size, with exactly its bytes.
  auto b = pool->copy_of(small);
  EXPECT_EQ(b->data(), a_mem);
  EXPECT_EQ(*b, small);
  EXPECT_EQ(pool->idle(), 0u);
  // Two parts land end to end in one buffer (a frame's prefix and the start of its payload).
  auto joined = small;
  joined.insert(joined.end(), big.begin(), big.end());
  EXPECT_EQ(*pool->copy_of(small, big), joined);

  std::vector<PiecePool::Bytes> live;
  for (int i = 0; i < 5; ++i) live.push_back(pool->copy_of(big));
  live.clear();
  EXPECT_EQ(pool->idle(), PiecePool::kMaxIdle);

  // Pieces may outlive the pool (the runner releases them after the caller has gone).
  auto late = pool->copy_of(big);
  pool.reset();
  EXPECT_EQ(*late, big);
  late.reset();
}

}  // namespace
}  // namespace quelt::transport::detail
