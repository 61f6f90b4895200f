// The shared state of the local stores: the store folder, the registry database that numbers
// the stores ("quelt-stores.db") and the map of open stores.
//
// Lock order: the open-store map's lock before the registry's lock and before a store's lock;
// the registry's lock and a store's lock are never held together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async/poison_lock.hpp"
#include "base/result.hpp"
#include "store/sqlite_connection.hpp"
#include "store/store_db.hpp"

namespace quelt::store {

struct StoreRegistry {
  explicit StoreRegistry(std::filesystem::path folder_) : folder(std::move(folder_)) {}

  const std::filesystem::path folder;

  async::PoisonMutex registry_lock{LockRank::kStoreRegistry};
  std::optional<Connection> registry;  // guarded by registry_lock; opened on first need

  async::PoisonMutex map_lock{LockRank::kStoreMap};
  std::unordered_map<std::int64_t, StoreDbHandle> open_stores;  // guarded by map_lock
};

using StoreRegistryHandle = std::shared_ptr<StoreRegistry>;

// A registry for the folder with no database opened and no store open. Touches no file and
// cannot fail. Raises the process's open-file limit (once), since every open store keeps its
// database, log and shared-memory files open.
StoreRegistryHandle new_store_registry(std::filesystem::path folder);

// "quelt-store-<id>.db" in the store folder.
std::filesystem::path store_db_path(const StoreRegistry &registry, std::int64_t id);

// Makes sure that the registry connection is open (folder, file and table created on first
// need). The caller holds the registry's lock.
Status open_registry(StoreRegistry &registry);

// The id of (scope, dbId, kind), registering the triple when it is new.
Result<std::int64_t> registry_store_id(StoreRegistry &registry, std::string_view scope,
                                       std::string_view db_id, std::string_view kind);
// The ids of a scope, or of a scope and db id.
Result<std::vector<std::int64_t>> registry_store_ids(StoreRegistry &registry,
                                                     std::string_view scope,
                                                     std::optional<std::string_view> db_id);

struct RegistryRow {
  std::int64_t id = 0;
  std::string scope;
  std::string db_id;
  std::string kind;
};
// Every registered store in ascending order of id.
Result<std::vector<RegistryRow>> registry_rows(StoreRegistry &registry);
// Every registered id.
Result<std::vector<std::int64_t>> registry_all_ids(StoreRegistry &registry);

// The open store with this id, opened (and cached in the map) when it is registered but not yet
// open. Fails with "store <id> is not registered" without creating any file.
Result<StoreDbHandle> open_store_db(StoreRegistry &registry, std::int64_t id);

// Deletes the stores in the order given and returns how many ids were given. Each store is made
// unreachable first (its map entry removed, its connection closed, its registry row deleted, all
// under the map's lock) and only then are its files removed; a call still holding a handle to it
// fails with "store <id> was deleted".
Result<std::uint64_t> delete_store(StoreRegistry &registry, const std::vector<std::int64_t> &ids);

}  // namespace quelt::store
