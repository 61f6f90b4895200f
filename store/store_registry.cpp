/*
 * Gives each (scope, db_id, kind) triple a number in a registry database and keeps the opened
 * stores in a shared map, one handle per number. An id comes from `registry_store_id`, and
 * `open_store_db` opens a store only while its row exists, so registration precedes opening.
 * Functions that query the registry take `registry_lock` and then call `open_registry`, which
 * connects on first use. Opening and deleting both start with `map_lock`, so neither sees the
 * other half done.
 */
#include "store/store_registry.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "base/log.hpp"
#include "store/open_file_limit.hpp"
#include "store/store_schema.hpp"

namespace quelt::store {
namespace {

// Steps the statement until it reports no further row. An error from a step or from `read_row`
// ends the loop and drops the rows gathered so far, so callers get the full list or an error; no
// rows gives an empty vector.
template <class T>
Result<std::vector<T>> collect_rows(Statement &stmt, auto &&read_row) {
  std::vector<T> rows;
  for (;;) {
    QUELT_TRY(row, stmt.step());
    if (!row) return rows;
    QUELT_TRY(item, read_row(stmt));
    rows.push_back(std::move(item));
  }
}

Result<std::vector<std::int64_t>> read_ids(Statement &stmt) {
  return collect_rows<std::int64_t>(stmt, [](Statement &s) { return s.column_int64(0); });
}

}  // namespace

StoreRegistryHandle new_store_registry(std::filesystem::path folder) {
  static std::once_flag raised;
  std::call_once(raised, [] { raise_open_file_limit(); });
  return std::make_shared<StoreRegistry>(std::move(folder));
}

std::filesystem::path store_db_path(const StoreRegistry &registry, std::int64_t id) {
  return registry.folder / fmt::format("quelt-store-{}.db", id);
}

Status open_registry(StoreRegistry &registry) {
  if (registry.registry) return {};
  // The `error_code` overload reports failure without throwing, and a folder that already exists
  // is not an error.
  std::error_code ec;
  std::filesystem::create_directories(registry.folder, ec);
  if (ec) return make_error(ec.message());
  QUELT_TRY(conn, configure_store_connection(registry.folder / "quelt-stores.db"));
  QUELT_CHECK(conn.execute(kRegistrySchema));
  // Stored only after the schema has run: an earlier failure leaves `registry` empty, and the next
  // call starts over.
  registry.registry.emplace(std::move(conn));
  return {};
}

Result<std::int64_t> registry_store_id(StoreRegistry &registry, std::string_view scope,
                                       std::string_view db_id, std::string_view kind) {
  auto guard = registry.registry_lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  QUELT_CHECK(open_registry(registry));
  Connection &conn = *registry.registry;
  {
    // A known triple hits the UNIQUE constraint and the insert is ignored, so the id is read back
    // by a SELECT that serves both cases. If a first call creates row 7, a second call with the
    // same triple inserts nothing and also returns 7.
    QUELT_TRY(insert,
              conn.prepare("INSERT OR IGNORE INTO stores (scope, db_id, kind) VALUES (?, ?, ?)"));
    QUELT_CHECK(insert.bind_text(1, scope));
    QUELT_CHECK(insert.bind_text(2, db_id));
    QUELT_CHECK(insert.bind_text(3, kind));
    QUELT_CHECK(insert.run());
  }
  QUELT_TRY(select,
            conn.prepare("SELECT id FROM stores WHERE scope = ? AND db_id = ? AND kind = ?"));
  QUELT_CHECK(select.bind_text(1, scope));
  QUELT_CHECK(select.bind_text(2, db_id));
  QUELT_CHECK(select.bind_text(3, kind));
  QUELT_TRY(row, select.step());
  if (!row) return make_error("Query returned no rows");
  return select.column_int64(0);
}

Result<std::vector<std::int64_t>> registry_store_ids(StoreRegistry &registry,
                                                     std::string_view scope,
                                                     std::optional<std::string_view> db_id) {
  auto guard = registry.registry_lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  QUELT_CHECK(open_registry(registry));
  QUELT_TRY(stmt,
            registry.registry->prepare(db_id ? "SELECT id FROM stores WHERE scope = ? AND db_id = ?"
                                             : "SELECT id FROM stores WHERE scope = ?"));
  QUELT_CHECK(stmt.bind_text(1, scope));
  // The second placeholder exists only in the longer query. An empty but present `db_id` still
  // filters, matching rows whose db_id is the empty string.
  if (db_id) QUELT_CHECK(stmt.bind_text(2, *db_id));
  return read_ids(stmt);
}

Result<std::vector<RegistryRow>> registry_rows(StoreRegistry &registry) {
  auto guard = registry.registry_lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  QUELT_CHECK(open_registry(registry));
  QUELT_TRY(stmt,
            registry.registry->prepare("SELECT id, scope, db_id, kind FROM stores ORDER BY id"));
  return collect_rows<RegistryRow>(stmt, [](Statement &s) -> Result<RegistryRow> {
    RegistryRow r;
    QUELT_TRY(id, s.column_int64(0));
    r.id = id;
    std::string *fields[] = {&r.scope, &r.db_id, &r.kind};
    // Column 0 is the id, so text field `i` is read from column `i + 1`; `assign` copies it into
    // the row, which then outlives the statement's next step.
    for (int i = 0; i < 3; ++i) {
      QUELT_TRY(text, s.column_text(i + 1));
      fields[i]->assign(text);
    }
    return r;
  });
}

Result<std::vector<std::int64_t>> registry_all_ids(StoreRegistry &registry) {
  auto guard = registry.registry_lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  QUELT_CHECK(open_registry(registry));
  QUELT_TRY(stmt, registry.registry->prepare("SELECT id FROM stores"));
  return read_ids(stmt);
}

Result<StoreDbHandle> open_store_db(StoreRegistry &registry, std::int64_t id) {
  // Held until the function returns, so two callers asking for the same unopened id cannot both
  // open it: the second finds the first one's entry.
  auto map_guard = registry.map_lock.lock();
  if (!map_guard.ok()) return std::move(map_guard).take_error();
  if (auto it = registry.open_stores.find(id); it != registry.open_stores.end()) {
    return it->second;
  }
  // The inner block releases the registry's lock before the store's file is opened. `map_lock`
  // stays held, so `delete_store` cannot remove the row in between.
  bool registered = false;
  {
    auto reg_guard = registry.registry_lock.lock();
    if (!reg_guard.ok()) return std::move(reg_guard).take_error();
    QUELT_CHECK(open_registry(registry));
    QUELT_TRY(stmt, registry.registry->prepare("SELECT id FROM stores WHERE id = ?"));
    QUELT_CHECK(stmt.bind_int64(1, id));
    QUELT_TRY(row, stmt.step());
    registered = row;
  }
  if (!registered) return make_error(fmt::format("store {} is not registered", id));
  QUELT_TRY(conn, configure_store_connection(store_db_path(registry, id)));
  // On failure the connection is still a local and the map has no entry, so a later call tries the
  // whole opening again.
  if (auto st = conn.execute(kStoreSchema); !st.ok()) {
    log_if_out_of_descriptors(conn.raw(), store_db_path(registry, id));
    return std::move(st).take_error();
  }
  auto db = std::make_shared<StoreDb>();
  db->id = id;
  db->conn = std::move(conn);
  registry.open_stores.emplace(id, db);
  return db;
}

// Works through the ids one by one and stops at the first error, leaving earlier ids deleted. An
// unknown or repeated id is no error: for {3, 3} the second pass finds no entry, no row and no
// files, and the result is 2.
Result<std::uint64_t> delete_store(StoreRegistry &registry, const std::vector<std::int64_t> &ids) {
  for (std::int64_t id : ids) {
    {
      auto map_guard = registry.map_lock.lock();
      if (!map_guard.ok()) return std::move(map_guard).take_error();
      if (auto node = registry.open_stores.extract(id); !node.empty()) {
        // Declared before `store_guard` so that it is destroyed after it: the store's mutex is
        // unlocked while this handle still keeps it alive. Both end with this block, before the
        // registry's lock is taken.
        StoreDbHandle db = std::move(node.mapped());
        // Waits for a call running on the store; from here on no call can use it.
        auto store_guard = db->lock.lock();
        if (!store_guard.ok()) return std::move(store_guard).take_error();
        db->deleted = true;
        db->conn.close();
      }
      // The row goes while the map is still locked, so no call can reopen the store between
      // its closing and the removal of its files.
      auto reg_guard = registry.registry_lock.lock();
      if (!reg_guard.ok()) return std::move(reg_guard).take_error();
      QUELT_CHECK(open_registry(registry));
      QUELT_TRY(stmt, registry.registry->prepare("DELETE FROM stores WHERE id = ?"));
      QUELT_CHECK(stmt.bind_int64(1, id));
      QUELT_CHECK(stmt.run());
    }
    // Runs with no lock held. A missing file, such as a log that was never created, does not stop
    // the loop. AUTOINCREMENT does not hand out a deleted id again, so a new store gets a
    // different path.
    std::filesystem::path db_path = store_db_path(registry, id);
    for (const char *suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      std::filesystem::remove(db_path.string() + suffix, ec);
    }
  }
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace quelt::store
