#include "store/store_ops.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "store/reply_builder.hpp"
#include "store/store_args.hpp"
#include "store/store_writes.hpp"

namespace quelt::store {
namespace {

constexpr const char *kTarget = "quelt_desktop_lib::store";

Bytes null_reply() {
  return frame::encode_store_frame(Json());
}

// Runs the statement; the reply is a JSON array of the rows' first column, as strings.
Result<Bytes> text_rows_reply(Statement &stmt) {
  ReplyBuilder reply;
  reply.raw('[');
  for (bool first = true;; first = false) {
    auto row = stmt.step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    auto text = stmt.column_text(0);
    if (!text) return std::move(text).take_error();
    if (!first) reply.raw(',');
    reply.string(*text);
  }
  reply.raw(']');
  return reply.finish();
}

// A reply whose header is the array of column 0 of every row, read as text.
Result<Bytes> text_list(Connection &conn, std::string_view sql,
                        std::optional<std::string_view> param = std::nullopt) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (param) {
    if (auto st = stmt->bind_text(1, *param); !st) return std::move(st).take_error();
  }
  return text_rows_reply(*stmt);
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
  return frame::encode_store_frame(Json(*n));
}

Result<Bytes> begin_op(Connection &conn) {
  if (conn.in_transaction()) {
    QLOG_WARN(kTarget, "store transaction still open, rolling it back");
    if (auto st = conn.execute("ROLLBACK"); !st) return std::move(st).take_error();
  }
  if (auto st = conn.execute("BEGIN IMMEDIATE"); !st) return std::move(st).take_error();
  return null_reply();
}

Result<Bytes> commit_op(Connection &conn, const StoreRequest &request) {
  if (auto st = apply_store_writes(conn, request); !st) {
    (void)conn.execute("ROLLBACK");
    return std::move(st).take_error();
  }
  if (auto st = conn.execute("COMMIT"); !st) return std::move(st).take_error();
  return null_reply();
}

// `sql_head` closed by n placeholders and ")", with ids[start] to ids[start + n - 1] bound.
Result<Statement> id_chunk_statement(Connection &conn, std::string_view sql_head,
                                     const std::vector<std::string_view> &ids, std::size_t start,
                                     std::size_t n) {
  auto stmt = conn.cached(std::string(sql_head) + sql_placeholders(n) + ")");
  if (!stmt) return stmt;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto st = stmt->bind_text(static_cast<int>(i + 1), ids[start + i]); !st) {
      return std::move(st).take_error();
    }
  }
  return stmt;
}

// "hasEntries": the ids that exist, chunk by chunk.
Result<Bytes> has_entries_op(Connection &conn, const StoreRequest &request) {
  auto ids = store_ids_arg(request.header());
  if (!ids) return std::move(ids).take_error();
  ReplyBuilder reply;
  reply.raw('[');
  bool first = true;
  for (std::size_t start = 0; start < ids->size(); start += kIdChunk) {
    std::size_t n = std::min(kIdChunk, ids->size() - start);
    auto stmt = id_chunk_statement(conn, "SELECT id FROM entries WHERE id IN (", *ids, start, n);
    if (!stmt) return std::move(stmt).take_error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      auto id = stmt->column_text(0);
      if (!id) return std::move(id).take_error();
      if (!first) reply.raw(',');
      first = false;
      reply.string(*id);
    }
  }
  reply.raw(']');
  return reply.finish();
}

// "getEntryRows": [{id, metaJson, length}] with the contents one after another as payload.
Result<Bytes> get_entry_rows_op(Connection &conn, const StoreRequest &request) {
  auto ids = store_ids_arg(request.header());
  if (!ids) return std::move(ids).take_error();
  ReplyBuilder reply;
  reply.raw('[');
  bool first = true;
  Bytes payload;
  for (std::size_t start = 0; start < ids->size(); start += kIdChunk) {
    std::size_t n = std::min(kIdChunk, ids->size() - start);
    auto stmt =
        id_chunk_statement(conn,
                           "SELECT e.id, e.metadata_json, c.bytes FROM entries e JOIN content "
                           "c ON c.content_hash = e.content_hash WHERE e.id IN (",
                           *ids, start, n);
    if (!stmt) return std::move(stmt).take_error();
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
      reply.raw(first ? "{\"id\":" : ",{\"id\":");
      first = false;
      reply.string(*id);
      reply.raw(",\"metaJson\":");
      reply.string(*meta);
      reply.raw(",\"length\":");
      reply.number(bytes->size());
      reply.raw('}');
      payload.insert(payload.end(), bytes->begin(), bytes->end());
    }
  }
  reply.raw(']');
  return reply.finish(payload);
}

Result<Bytes> delete_entries_op(Connection &conn, const StoreRequest &request) {
  auto ids = store_ids_arg(request.header());
  if (!ids) return std::move(ids).take_error();
  if (conn.in_transaction()) {
    auto n = delete_entries(conn, *ids);
    if (!n) return std::move(n).take_error();
    return frame::encode_store_frame(Json(*n));
  }
  if (auto st = conn.execute("BEGIN IMMEDIATE"); !st) return std::move(st).take_error();
  auto n = delete_entries(conn, *ids);
  if (!n) {
    (void)conn.execute("ROLLBACK");
    return std::move(n).take_error();
  }
  if (auto st = conn.execute("COMMIT"); !st) return std::move(st).take_error();
  return frame::encode_store_frame(Json(*n));
}

// Keyset paging over (receipt_order, id). The row-value comparison lets SQLite seek straight to
// the cursor in idx_entries_scan instead of scanning from the start on every page.
Result<Bytes> scan_op(Connection &conn, const StoreRequest &request) {
  std::int64_t limit = store_int64_arg(request.header(), "limit").value_or(100);
  auto cursor_order = store_int64_arg(request.header(), "cursorReceiptOrder");
  auto cursor_id = request.header().find("cursorId");
  bool with_cursor = cursor_order && cursor_id && cursor_id->is_string();
  auto stmt = conn.cached(
      with_cursor ? "SELECT metadata_json FROM entries WHERE (receipt_order, id) > (?, ?) ORDER BY "
                    "receipt_order ASC, id ASC LIMIT ?"
                  : "SELECT metadata_json FROM entries ORDER BY receipt_order ASC, id ASC LIMIT ?");
  if (!stmt) return std::move(stmt).take_error();
  Status st;
  if (with_cursor) {
    st = stmt->bind_int64(1, *cursor_order);
    if (st) st = stmt->bind_text(2, cursor_id->as_string());
    if (st) st = stmt->bind_int64(3, limit);
  } else {
    st = stmt->bind_int64(1, limit);
  }
  if (!st) return std::move(st).take_error();
  return text_rows_reply(*stmt);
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

Result<Bytes> run_store_op(Connection &conn, std::string_view op, const StoreRequest &request) {
  JsonRef header = request.header();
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
    return frame::encode_store_frame(*v);
  }
  if (op == "hasEntry") {
    auto id = store_string_arg(header, "id");
    if (!id) return std::move(id).take_error();
    auto stmt = conn.cached("SELECT 1 FROM entries WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_text(1, *id); !st) return std::move(st).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return frame::encode_store_frame(Json(*row));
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
    return text_list(conn, "SELECT id FROM entries");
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
    return frame::encode_store_frame(head, *bytes);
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
    return frame::encode_store_frame(head, *bytes);
  }
  if (op == "getEntryRows") return get_entry_rows_op(conn, request);
  if (op == "deleteEntries") return delete_entries_op(conn, request);
  if (op == "getMetadataJson") {
    auto id = store_string_arg(header, "id");
    if (!id) return std::move(id).take_error();
    auto v = text_or_null(conn, "SELECT metadata_json FROM entries WHERE id = ?", *id);
    if (!v) return std::move(v).take_error();
    return frame::encode_store_frame(*v);
  }
  if (op == "getMetadataJsonByDoc") {
    auto doc = store_string_arg(header, "docId");
    if (!doc) return std::move(doc).take_error();
    return text_list(conn, "SELECT metadata_json FROM entries WHERE doc_id = ?", *doc);
  }
  if (op == "getAllMetadataJson") {
    return text_list(conn, "SELECT metadata_json FROM entries");
  }
  if (op == "scanMetadataJson") return scan_op(conn, request);
  return make_error(fmt::format("store call: unknown op {}", op));
}

}  // namespace quelt::store
