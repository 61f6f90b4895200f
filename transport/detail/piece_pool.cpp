/*
 * Copies two byte ranges into one pooled vector and hands it out as a shared_ptr whose deleter
 * returns the vector to the idle list. The deleter holds the pool weakly, so a piece can outlive
 * the pool and is then freed.
 */
#include "transport/detail/piece_pool.hpp"

namespace quelt::transport::detail {

PiecePool::Bytes PiecePool::copy_of(std::span<const uint8_t> first,
                                    std::span<const uint8_t> second) {
  std::unique_ptr<std::vector<uint8_t>> buf;
  {
    auto idle = idle_.lock();
    if (!idle->empty()) {
      buf = std::move(idle->back());
      idle->pop_back();
    }
  }
  if (!buf) buf = std::make_unique<std::vector<uint8_t>>();
  buf->assign(first.begin(), first.end());
  buf->insert(buf->end(), second.begin(), second.end());
  return Bytes(buf.release(), [w = weak_from_this()](const std::vector<uint8_t> *p) {
    auto *v = const_cast<std::vector<uint8_t> *>(p);
    if (auto pool = w.lock())
      pool->give_back(v);
    else
      delete v;
  });
}

size_t PiecePool::idle() const {
  return idle_.lock()->size();
}

void PiecePool::give_back(std::vector<uint8_t> *buf) {
  // Declared before the lock, so a buffer the full list refuses is freed after unlocking.
  std::unique_ptr<std::vector<uint8_t>> owned(buf);
  auto idle = idle_.lock();
  if (idle->size() < kMaxIdle) idle->push_back(std::move(owned));
}

}  // namespace quelt::transport::detail
