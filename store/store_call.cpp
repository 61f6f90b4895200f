/*
 * Takes one request frame through decoding, dispatch by op name and execution to a reply frame.
 * Ops that concern the registry as a whole are answered here; the rest find their store by id,
 * lock it and go on to run_store_op. The page first sends "open" to get an id, then names that id
 * in each per-store call. Errors travel back as results, and exceptions are turned into results at
 * the outermost function.
 */
#include "store/store_call.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/log.hpp"
#include "store/store_args.hpp"
#include "store/store_ops.hpp"

namespace quelt::store {
namespace {

constexpr const char *kTarget = "quelt_desktop_lib::store";

std::uint64_t file_size_or_zero(const std::filesystem::path &path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

Result<Bytes> open_op(StoreRegistry &registry, JsonRef header) {
  // The order matters twice: the values are passed on by index, and the first absent name is the
  // one reported, so a header without scope and kind fails with "missing scope".
  std::string_view names[] = {"scope", "dbId", "kind"};
  std::string_view values[3];
  for (int i = 0; i < 3; ++i) {
    QUELT_TRY(v, store_string_arg(header, names[i]));
    values[i] = v;
  }
  QUELT_TRY(id, registry_store_id(registry, values[0], values[1], values[2]));
  // The store is opened now so that a failure shows up in this call and not in the first operation
  // that uses the returned id.
  QUELT_CHECK(open_store_db(registry, id));
  return header_reply(Json(id));
}

Result<Bytes> reset_op(StoreRegistry &registry) {
  // The map lock is held for the whole loop, with the store locks taken inside it one at a time.
  // Code that holds a store lock must therefore not wait for the map lock, or the two could
  // deadlock. The first failure ends the loop and leaves the stores after it as they were.
  auto map_guard = registry.map_lock.lock();
  if (!map_guard.ok()) return std::move(map_guard).take_error();
  for (auto &[id, db] : registry.open_stores) {
    auto store_guard = db->lock.lock();
    if (!store_guard.ok()) return std::move(store_guard).take_error();
    if (db->conn.is_open() && db->conn.in_transaction()) {
      QLOG_WARN(kTarget, "rolling back a store transaction the previous page left open");
      QUELT_CHECK(db->conn.execute("ROLLBACK"));
    }
  }
  return header_reply(Json());
}

Result<Bytes> per_store_op(StoreRegistry &registry, std::string_view op,
                           const StoreRequest &request) {
  auto id = store_int64_arg(request.header(), "store");
  if (!id) return make_error("store call: missing store");
  QUELT_TRY(db, open_store_db(registry, *id));
  // Declared before the guard so that it is destroyed after it: the lock lives inside the StoreDb
  // and must be released while this handle still keeps that object alive.
  StoreDbHandle handle = std::move(db);
  auto guard = lock_store(*handle);
  if (!guard.ok()) return std::move(guard).take_error();
  auto reply = run_store_op(handle->conn, op, request);
  // Only ops that can free pages lead to a vacuum, and only outside a transaction, so deletions
  // made between "begin" and "commit" wait for the commit. It runs under the store's lock and
  // cannot change the reply.
  if (reply.ok() &&
      (op == "write" || op == "commit" || op == "clearAll" || op == "deleteEntries") &&
      !handle->conn.in_transaction()) {
    vacuum_store_if_needed(handle->conn);
  }
  return reply;
}

}  // namespace

Bytes header_reply(const Json &header) {
  return frame::encode_store_frame(header);
}

Bytes count_reply(std::uint64_t count) {
  return frame::encode_store_frame(Json(count));
}

Json list_store_sizes(const StoreRegistry &registry, const std::vector<RegistryRow> &rows) {
  Json out = Json::array();
  for (const RegistryRow &row : rows) {
    std::string db = store_db_path(registry, row.id).string();
    std::uint64_t bytes =
        file_size_or_zero(db) + file_size_or_zero(db + "-wal") + file_size_or_zero(db + "-shm");
    Json entry = Json::object();
    entry["scope"] = row.scope;
    entry["dbId"] = row.db_id;
    entry["kind"] = row.kind;
    entry["bytes"] = bytes;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Bytes> run_store_call(StoreRegistry &registry, StoreRequest request) {
  JsonRef header = request.header();
  QUELT_TRY(op_arg, store_string_arg(header, "op"));
  std::string_view op = op_arg;
  if (op == "open") return open_op(registry, header);
  if (op == "list") {
    QUELT_TRY(rows, registry_rows(registry));
    return header_reply(list_store_sizes(registry, rows));
  }
  if (op == "reset") return reset_op(registry);
  if (op == "deleteAll") {
    QUELT_TRY(ids, registry_all_ids(registry));
    QUELT_TRY(n, delete_store(registry, ids));
    return count_reply(n);
  }
  if (op == "deleteStores") {
    QUELT_TRY(scope, store_string_arg(header, "scope"));
    std::optional<std::string_view> db_id;
    // An absent, empty or non-string dbId is passed on as no value, whereas a bad scope fails the
    // call.
    if (auto v = header.find("dbId"); v && v->is_string() && !v->as_string().empty()) {
      db_id = v->as_string();
    }
    QUELT_TRY(ids, registry_store_ids(registry, scope, db_id));
    QUELT_TRY(n, delete_store(registry, ids));
    return count_reply(n);
  }
  // An unknown op name also ends up here, so it is reported as unknown only if the header names a
  // store that can be opened and locked.
  return per_store_op(registry, op, request);
}

Result<Bytes> store_call_body(const StoreRegistryHandle &registry, Bytes request) {
  // An exception (out of memory, a library fault) ends the call here with its description; the
  // locks it unwound through stay poisoned.
  try {
    QUELT_TRY(decoded, decode_store_request(std::move(request)));
    StoreRegistryHandle keep = registry;
    return run_store_call(*keep, std::move(decoded));
  } catch (const std::exception &e) {
    return make_error(fmt::format("store task failed: {}", e.what()));
  } catch (...) {
    return make_error("store task failed");
  }
}

Result<Bytes> store_call_body(const StoreRegistryHandle &registry,
                              std::span<const std::uint8_t> request) {
  // Decoding takes over its buffer, so a borrowed range is copied first.
  return store_call_body(registry, Bytes(request.begin(), request.end()));
}

}  // namespace quelt::store
