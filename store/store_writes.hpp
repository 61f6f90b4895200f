// Write batches: the record `Write` (tagged by "op"), its reader, and the application of a batch
// to a store inside the caller's transaction (or one of its own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/request_json.hpp"
#include "base/result.hpp"
#include "store/sqlite_connection.hpp"
#include "store/store_request.hpp"

namespace quelt::store {

using frame::JsonRef;

// Text fields point into the request header that the record was read from.
struct SetMeta {
  std::string_view key;
  std::string_view value;
};
struct InsertEntry {
  std::string_view id;
  std::string_view meta_json;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string_view content_hash;
  std::string_view doc_id;
  std::string_view entry_type;
  double created_at = 0;
  std::int64_t receipt_order = 0;
};
struct UpdateEntryMeta {
  std::string_view id;
  std::string_view meta_json;
  std::int64_t receipt_order = 0;
};
struct PutContent {
  std::string_view hash;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::int64_t ref_count = 0;
};
struct UpdateContentRef {
  std::string_view hash;
  std::int64_t ref_count = 0;
};
struct DeleteContent {
  std::string_view hash;
};

using Write = std::variant<SetMeta, InsertEntry, UpdateEntryMeta, PutContent, UpdateContentRef,
                           DeleteContent>;

// Reads one write from an object (tag in "op", other members by name, unknown ones dropped) or an
// array (the tag, then the field values in declaration order). Messages: "invalid type: ...",
// "invalid value: ...", "missing field `<name>`", "unknown variant `<op>`, expected one of ...",
// "invalid length <n>, ...". The record borrows the value's strings.
Result<Write> parse_store_write(JsonRef value);

// Reads every element of a "writes" array in order; the first failure is the result.
Result<std::vector<Write>> parse_store_writes(JsonRef writes);

// Applies the header's "writes" (an absent member is an empty batch) to the connection as the
// caller leaves it: no transaction is begun, committed or rolled back. Byte ranges point into
// the frame's payload; one outside it fails with "store frame: byte range out of bounds".
Status apply_store_writes(Connection &conn, const StoreRequest &request);

// Applies the writes all-or-nothing when no transaction is open (BEGIN IMMEDIATE ... COMMIT,
// ROLLBACK on failure), or inside the open transaction otherwise.
Status with_store_transaction(Connection &conn, const StoreRequest &request);

// n question marks joined by commas ("?,?,?"); n >= 1.
std::string sql_placeholders(std::size_t n);

}  // namespace quelt::store
