#include "store/store_ops.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "store/store_args.hpp"
#include "store/store_writes.hpp"

namespace quelt::store {
namespace {

constexpr const char *kTarget = "quelt_desktop_lib::store";

Bytes null_reply() {
  return encode_store_frame(Json());
}

// Reads column 0 of every row as text into a JSON array.
Result<Json> text_list(Connection &conn, std::string_view sql,
                       std::optional<std::string_view> param = std::nullopt) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (param) {
    if (auto st = stmt->bind_text(1, *param); !st) return std::move(st).take_error();
  }
  Json out = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return out;
    auto text = stmt->column_text(0);
    if (!text) return std::move(text).take_error();
    out.push_back(std::string(*text));
  }
}

// Single-row text read: the first row's column 0, or null when there is none.
Result<Json> text_or_null(Connection &conn, std::string_view sql, std::string_view param) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto st = stmt->bind_text(1, param); !st) return std::move(st).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return Json();
  auto text = stmt->column_text(0);
  if (!text) return std::move(text).take_error();
  return Json(std::string(*text));
}

Result<Bytes> count_op(Connection &conn, std::string_view sql) {
  auto n = query_count(conn, sql);
  if (!n) return std::move(n).take_error();
  return encode_store_frame(Json(*n));
}

Result<Bytes> begin_op(Connection &conn) {
  if (conn.in_transaction()) {
    QLOG_WARN(kTarget, "store transaction still open, rolling it back");
    if (auto st = conn.execute("ROLLBACK"); !st) return std::move(st).take_error();
  }
  if (auto st = conn.execute("BEGIN IMMEDIATE"); !st) return std::move(st).take_error();
  return null_reply();
}

Result<Bytes> commit_op(Connection &conn, const StoreFrame &request) {
  if (auto st = apply_store_writes(conn, request); !st) {
    (void)conn.execute("ROLLBACK");
    return std::move(st).take_error();
  }
  if (auto st = conn.execute("COMMIT"); !st) return std::move(st).take_error();
  return null_reply();
}

// "hasEntries": the ids that exist, chunk by chunk.
Result<Bytes> has_entries_op(Connection &conn, const StoreFrame &request) {
  auto ids = store_ids_arg(request.header);
  if (!ids) return std::move(ids).take_error();
  Json found = Json::array();
  for (std::size_t start = 0; start < ids->size(); start += kIdChunk) {
    std::size_t n = std::min(kIdChunk, ids->size() - start);
    auto stmt = conn.cached("SELECT id FROM entries WHERE id IN (" + sql_placeholders(n) + ")");
    if (!stmt) return std::move(stmt).take_error();
    for (std::size_t i = 0; i < n; ++i) {
      if (auto st = stmt->bind_text(static_cast<int>(i + 1), (*ids)[start + i]); !st) {
        return std::move(st).take_error();
      }
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      auto id = stmt->column_text(0);
      if (!id) return std::move(id).take_error();
      found.push_back(std::string(*id));
    }
  }
  return encode_store_frame(found);
}

// "getEntryRows": [{id, metaJson, length}] with the contents one after another as payload.
Result<Bytes> get_entry_rows_op(Connection &conn, const StoreFrame &request) {
  auto ids = store_ids_arg(request.header);
  if (!ids) return std::move(ids).take_error();
  Json rows = Json::array();
  Bytes payload;
  for (std::size_t start = 0; start < ids->size(); start += kIdChunk) {
    std::size_t n = std::min(kIdChunk, ids->size() - start);
    auto stmt = conn.cached(
        "SELECT e.id, e.metadata_json, c.bytes FROM entries e JOIN content c ON c.content_hash = "
        "e.content_hash WHERE e.id IN (" +
        sql_placeholders(n) + ")");
    if (!stmt) return std::move(stmt).take_error();
    for (std::size_t i = 0; i < n; ++i) {
      if (auto st = stmt->bind_text(static_cast<int>(i + 1), (*ids)[start + i]); !st) {
        return std::move(st).take_error();
      }
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      auto bytes = stmt->column_blob(2);
      if (!bytes) return std::move(bytes).take_error();
      auto id = stmt->column_text(0);
      if (!id) return std::move(id).take_error();
      auto meta = stmt->column_text(1);
      if (!meta) return std::move(meta).take_error();
      Json item = Json::object();
      item["id"] = std::string(*id);
      item["metaJson"] = std::string(*meta);
      item["length"] = static_cast<std::uint64_t>(bytes->size());
      rows.push_back(std::move(item));
      payload.insert(payload.end(), bytes->begin(), bytes->end());
    }
  }
  return encode_store_frame(rows, payload);
}

Result<Bytes> delete_entries_op(Connection &conn, const StoreFrame &request) {
  auto ids = store_ids_arg(request.header);
  if (!ids) return std::move(ids).take_error();
  if (conn.in_transaction()) {
    auto n = delete_entries(conn, *ids);
    if (!n) return std::move(n).take_error();
    return encode_store_frame(Json(*n));
  }
  if (auto st = conn.execute("BEGIN IMMEDIATE"); !st) return std::move(st).take_error();
  auto n = delete_entries(conn, *ids);
  if (!n) {
    (void)conn.execute("ROLLBACK");
    return std::move(n).take_error();
  }
  if (auto st = conn.execute("COMMIT"); !st) return std::move(st).take_error();
  return encode_store_frame(Json(*n));
}

// Keyset paging over (receipt_order, id). The row-value comparison lets SQLite seek straight to
// the cursor in idx_entries_scan instead of scanning from the start on every page.
Result<Bytes> scan_op(Connection &conn, const StoreFrame &request) {
  std::int64_t limit = store_int64_arg(request.header, "limit").value_or(100);
  auto cursor_order = store_int64_arg(request.header, "cursorReceiptOrder");
  const Json *cursor_id = find_member(request.header, "cursorId");
  bool with_cursor = cursor_order && cursor_id != nullptr && cursor_id->is_string();
  auto stmt = conn.cached(
      with_cursor ? "SELECT metadata_json FROM entries WHERE (receipt_order, id) > (?, ?) ORDER BY "
                    "receipt_order ASC, id ASC LIMIT ?"
                  : "SELECT metadata_json FROM entries ORDER BY receipt_order ASC, id ASC LIMIT ?");
  if (!stmt) return std::move(stmt).take_error();
  Status st;
  if (with_cursor) {
    st = stmt->bind_int64(1, *cursor_order);
    if (st) st = stmt->bind_text(2, cursor_id->get_ref<const std::string &>());
    if (st) st = stmt->bind_int64(3, limit);
  } else {
    st = stmt->bind_int64(1, limit);
  }
  if (!st) return std::move(st).take_error();
  Json out = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    auto text = stmt->column_text(0);
    if (!text) return std::move(text).take_error();
    out.push_back(std::string(*text));
  }
  return encode_store_frame(out);
}

}  // namespace

Result<std::uint64_t> delete_entries(Connection &conn, const std::vector<std::string_view> &ids) {
  std::uint64_t count = 0;
  for (std::string_view id : ids) {
    std::string hash;
    {
      auto stmt = conn.cached("SELECT content_hash FROM entries WHERE id = ?");
      if (!stmt) return std::move(stmt).take_error();
      if (auto st = stmt->bind_text(1, id); !st) return std::move(st).take_error();
      auto row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) continue;
      auto text = stmt->column_text(0);
      if (!text) return std::move(text).take_error();
      hash.assign(*text);
    }
    const std::pair<const char *, std::string_view> steps[] = {
        {"DELETE FROM entries WHERE id = ?", id},
        {"UPDATE content SET ref_count = ref_count - 1 WHERE content_hash = ?", hash},
        {"DELETE FROM content WHERE content_hash = ? AND ref_count <= 0", hash},
    };
    for (const auto &[sql, param] : steps) {
      auto stmt = conn.cached(sql);
      if (!stmt) return std::move(stmt).take_error();
      Status st = stmt->bind_text(1, param);
      if (st) st = stmt->run();
      if (!st) return std::move(st).take_error();
    }
    ++count;
  }
  return count;
}

Result<Bytes> run_store_op(Connection &conn, std::string_view op, const StoreFrame &request) {
  const Json &header = request.header;
  if (op == "begin") return begin_op(conn);
  if (op == "write") {
    if (auto st = with_store_transaction(conn, request); !st) return std::move(st).take_error();
    return null_reply();
  }
  if (op == "commit") return commit_op(conn, request);
  if (op == "rollback") {
    if (conn.in_transaction()) {
      if (auto st = conn.execute("ROLLBACK"); !st) return std::move(st).take_error();
    }
    return null_reply();
  }
  if (op == "getMeta") {
    auto key = store_string_arg(header, "key");
    if (!key) return std::move(key).take_error();
    auto v = text_or_null(conn, "SELECT value FROM store_meta WHERE key = ?", *key);
    if (!v) return std::move(v).take_error();
    return encode_store_frame(*v);
  }
  if (op == "hasEntry") {
    auto id = store_string_arg(header, "id");
    if (!id) return std::move(id).take_error();
    auto stmt = conn.cached("SELECT 1 FROM entries WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_text(1, *id); !st) return std::move(st).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return encode_store_frame(Json(*row));
  }
  if (op == "hasEntries") return has_entries_op(conn, request);
  if (op == "clearAll") {
    if (auto st = conn.execute("DELETE FROM entries; DELETE FROM content; DELETE FROM store_meta;");
        !st) {
      return std::move(st).take_error();
    }
    return null_reply();
  }
  if (op == "getAllIds") {
    auto list = text_list(conn, "SELECT id FROM entries");
    if (!list) return std::move(list).take_error();
    return encode_store_frame(*list);
  }
  if (op == "countDocs") return count_op(conn, "SELECT COUNT(DISTINCT doc_id) FROM entries");
  if (op == "countEntries") return count_op(conn, "SELECT COUNT(*) FROM entries");
  if (op == "countContent") return count_op(conn, "SELECT COUNT(*) FROM content");
  if (op == "getContent") {
    auto hash = store_string_arg(header, "hash");
    if (!hash) return std::move(hash).take_error();
    auto stmt = conn.cached("SELECT bytes, ref_count FROM content WHERE content_hash = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_text(1, *hash); !st) return std::move(st).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return null_reply();
    auto bytes = stmt->column_blob(0);
    if (!bytes) return std::move(bytes).take_error();
    auto refs = stmt->column_int64(1);
    if (!refs) return std::move(refs).take_error();
    Json head = Json::object();
    head["refCount"] = *refs;
    return encode_store_frame(head, *bytes);
  }
  if (op == "getEntryRow") {
    auto id = store_string_arg(header, "id");
    if (!id) return std::move(id).take_error();
    auto stmt = conn.cached(
        "SELECT e.metadata_json, c.bytes FROM entries e JOIN content c ON c.content_hash = "
        "e.content_hash WHERE e.id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_text(1, *id); !st) return std::move(st).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return null_reply();
    auto meta = stmt->column_text(0);
    if (!meta) return std::move(meta).take_error();
    auto bytes = stmt->column_blob(1);
    if (!bytes) return std::move(bytes).take_error();
    Json head = Json::object();
    head["metaJson"] = std::string(*meta);
    return encode_store_frame(head, *bytes);
  }
  if (op == "getEntryRows") return get_entry_rows_op(conn, request);
  if (op == "deleteEntries") return delete_entries_op(conn, request);
  if (op == "getMetadataJson") {
    auto id = store_string_arg(header, "id");
    if (!id) return std::move(id).take_error();
    auto v = text_or_null(conn, "SELECT metadata_json FROM entries WHERE id = ?", *id);
    if (!v) return std::move(v).take_error();
    return encode_store_frame(*v);
  }
  if (op == "getMetadataJsonByDoc") {
    auto doc = store_string_arg(header, "docId");
    if (!doc) return std::move(doc).take_error();
    auto list = text_list(conn, "SELECT metadata_json FROM entries WHERE doc_id = ?", *doc);
    if (!list) return std::move(list).take_error();
    return encode_store_frame(*list);
  }
  if (op == "getAllMetadataJson") {
    auto list = text_list(conn, "SELECT metadata_json FROM entries");
    if (!list) return std::move(list).take_error();
    return encode_store_frame(*list);
  }
  if (op == "scanMetadataJson") return scan_op(conn, request);
  return make_error(fmt::format("store call: unknown op {}", op));
}

}  // namespace quelt::store
