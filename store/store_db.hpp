// One open store: its connection under a lock with a poisoned flag, shared through
// reference-counted handles (the open-store map holds one, each running call another).
#pragma once

#include <cstdint>
#include <memory>

#include "base/async/poison_lock.hpp"
#include "base/result.hpp"
#include "store/sqlite_connection.hpp"

namespace quelt::store {

struct StoreDb {
  std::int64_t id = 0;
  async::PoisonMutex lock{LockRank::kStoreDb};
  // Guarded by `lock`.
  Connection conn;
  // Set (under `lock`) when the store is deleted; the connection is then closed and every call
  // that still holds this handle fails instead of writing into a store that no longer exists.
  bool deleted = false;
};

using StoreDbHandle = std::shared_ptr<StoreDb>;

// Takes the store's lock for one call. Fails with the poisoned-lock text, or with
// "store <id> was deleted" when the store was deleted after the caller found it.
Result<async::PoisonMutex::Guard> lock_store(StoreDb &db);

// Runs "PRAGMA freelist_count" and, at 256 free pages or more, "PRAGMA incremental_vacuum".
// Failures are only logged. The caller holds the store's lock and has no transaction open.
void vacuum_store_if_needed(Connection &conn);

}  // namespace quelt::store
