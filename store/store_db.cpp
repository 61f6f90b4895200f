#include "store/store_db.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace quelt::store {

Result<async::PoisonMutex::Guard> lock_store(StoreDb &db) {
  auto guard = db.lock.lock();
  if (!guard) return guard;
  if (db.deleted) return make_error(fmt::format("store {} was deleted", db.id));
  return guard;
}

void vacuum_store_if_needed(Connection &conn) {
  constexpr const char *kTarget = "quelt_desktop_lib::store";
  std::int64_t free_pages = 0;
  {
    auto stmt = conn.cached("PRAGMA freelist_count");
    Result<bool> row = stmt ? stmt->step() : Result<bool>(std::move(stmt).take_error());
    Result<std::int64_t> count =
        row ? (*row ? stmt->column_int64(0)
                    : Result<std::int64_t>(make_error("Query returned no rows")))
            : Result<std::int64_t>(std::move(row).take_error());
    if (!count) {
      QLOG_WARN(kTarget, "store freelist_count failed: {}", count.error());
      return;
    }
    free_pages = *count;
  }
  if (free_pages < 256) return;
  auto stmt = conn.prepare("PRAGMA incremental_vacuum");
  Status st = stmt ? stmt->run() : Status(std::move(stmt).take_error());
  if (!st) QLOG_WARN(kTarget, "store incremental_vacuum failed: {}", st.error());
}

}  // namespace quelt::store
