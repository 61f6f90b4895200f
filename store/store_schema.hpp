// The schema of one store's database, run on every open; each statement carries IF NOT EXISTS,
// so on an existing database it changes nothing.
#pragma once

namespace quelt::store {

inline constexpr const char *kStoreSchema = R"(
CREATE TABLE IF NOT EXISTS store_meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS entries (
  id TEXT PRIMARY KEY NOT NULL,
  doc_id TEXT NOT NULL,
  entry_type TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  receipt_order INTEGER NOT NULL,
  metadata_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_entries_doc ON entries(doc_id);
CREATE INDEX IF NOT EXISTS idx_entries_scan ON entries(receipt_order, id);
CREATE INDEX IF NOT EXISTS idx_entries_type_created ON entries(entry_type, created_at);
CREATE TABLE IF NOT EXISTS content (
  content_hash TEXT PRIMARY KEY NOT NULL,
  bytes BLOB NOT NULL,
  ref_count INTEGER NOT NULL
);
)";

// The registry database's one table.
inline constexpr const char *kRegistrySchema =
    "CREATE TABLE IF NOT EXISTS stores (id INTEGER PRIMARY KEY AUTOINCREMENT, scope TEXT NOT "
    "NULL, db_id TEXT NOT NULL, kind TEXT NOT NULL, UNIQUE(scope, db_id, kind));";

}  // namespace quelt::store
