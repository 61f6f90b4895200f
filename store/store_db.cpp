/*
 * Guards entry to a store and trims the free pages of its database. A call takes the lock first,
 * works on the connection, and trims last, when its own result is already settled.
 */
#include "store/store_db.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace quelt::store {

namespace {

Result<std::int64_t> freelist_count(Connection &conn) {
  QUELT_TRY(stmt, conn.cached("PRAGMA freelist_count"));
  QUELT_TRY(row, stmt.step());
  if (!row) return make_error("Query returned no rows");
  return stmt.column_int64(0);
}

Status incremental_vacuum(Connection &conn) {
  QUELT_TRY(stmt, conn.prepare("PRAGMA incremental_vacuum"));
  return stmt.run();
}

}  // namespace

Result<async::PoisonMutex::Guard> lock_store(StoreDb &db) {
  auto guard = db.lock.lock();
  if (!guard.ok()) return guard;
  // Checked only once the lock is held, because the store may be deleted while this call waits for
  // it.
  if (db.deleted) return make_error(fmt::format("store {} was deleted", db.id));
  return guard;
}

void vacuum_store_if_needed(Connection &conn) {
  constexpr const char *kTarget = "quelt_desktop_lib::store";
  auto free_pages = freelist_count(conn);
  if (!free_pages.ok()) {
    QLOG_WARN(kTarget, "store freelist_count failed: {}", free_pages.error());
    return;
  }
  if (*free_pages < 256) return;
  if (Status st = incremental_vacuum(conn); !st.ok())
    QLOG_WARN(kTarget, "store incremental_vacuum failed: {}", st.error());
}

}  // namespace quelt::store
