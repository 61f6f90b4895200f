/*
 * Serves the operations on one open store by turning an op name into SQL on its connection and the
 * result into a reply frame. Single values become a Json header, lists are written row by row
 * through ReplyBuilder, and content bytes follow the header as payload. A transaction can span
 * several calls: "begin" leaves it open on the connection, later ops run inside it, and "commit"
 * or "rollback" ends it. Text and blob columns are views into the statement's current row, so they
 * must be used before the next step and before the handle ends.
 */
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
  // Rows "a" and "b" give ["a","b"], and no rows give [], not null. A step or column that fails
  // partway returns the error and drops what was written so far.
  for (bool first = true;; first = false) {
    QUELT_TRY(row, stmt.step());
    if (!row) break;
    QUELT_TRY(text, stmt.column_text(0));
    if (!first) reply.raw(',');
    reply.string(text);
  }
  reply.raw(']');
  return reply.finish();
}

// A reply whose header is the array of column 0 of every row, read as text.
Result<Bytes> text_list(Connection &conn, std::string_view sql,
                        std::optional<std::string_view> param = std::nullopt) {
  QUELT_TRY(stmt, conn.cached(sql));
  if (param) {
    QUELT_CHECK(stmt.bind_text(1, *param));
  }
  return text_rows_reply(stmt);
}

// Single-row text read: the first row's column 0, or null when there is none.
Result<Json> text_or_null(Connection &conn, std::string_view sql, std::string_view param) {
  QUELT_TRY(stmt, conn.cached(sql));
  QUELT_CHECK(stmt.bind_text(1, param));
  QUELT_TRY(row, stmt.step());
  if (!row) return Json();
  QUELT_TRY(text, stmt.column_text(0));
  // The text is copied because the view points into the statement's row, which is gone once the
  // handle is released on return.
  return Json(std::string(text));
}

Result<Bytes> count_op(Connection &conn, std::string_view sql) {
  QUELT_TRY(n, query_count(conn, sql));
  return frame::encode_store_frame(Json(n));
}

Result<Bytes> begin_op(Connection &conn) {
  // SQLite does not nest BEGIN, so a transaction left open by an earlier call would make the next
  // one fail. Its uncommitted writes are discarded.
  if (conn.in_transaction()) {
    QLOG_WARN(kTarget, "store transaction still open, rolling it back");
    QUELT_CHECK(conn.execute("ROLLBACK"));
  }
  // IMMEDIATE takes the write lock now, so a conflict with another writer shows up here and not at
  // the first write of the transaction.
  QUELT_CHECK(conn.execute("BEGIN IMMEDIATE"));
  return null_reply();
}

Result<Bytes> commit_op(Connection &conn, const StoreRequest &request) {
  // The request's own writes join those made since "begin". If one fails, the rollback discards
  // them all, and its own result is ignored so that the page gets the error that caused it.
  if (auto st = apply_store_writes(conn, request); !st.ok()) {
    (void)conn.execute("ROLLBACK");
    return std::move(st).take_error();
  }
  QUELT_CHECK(conn.execute("COMMIT"));
  return null_reply();
}

// `sql_head` closed by n placeholders and ")", with ids[start] to ids[start + n - 1] bound.
Result<Statement> id_chunk_statement(Connection &conn, std::string_view sql_head,
                                     const std::vector<std::string_view> &ids, std::size_t start,
                                     std::size_t n) {
  // The SQL text depends only on the head and n, so full chunks share one cached statement. With
  // 1200 ids the chunks are 500, 500 and 200, which needs two distinct texts.
  QUELT_TRY(stmt, conn.cached(std::string(sql_head) + sql_placeholders(n) + ")"));
  for (std::size_t i = 0; i < n; ++i) {
    // SQLite numbers parameters from 1, so ids[start] goes to parameter 1.
    QUELT_CHECK(stmt.bind_text(static_cast<int>(i + 1), ids[start + i]));
  }
  return std::move(stmt);
}

// "hasEntries": the ids that exist, chunk by chunk.
Result<Bytes> has_entries_op(Connection &conn, const StoreRequest &request) {
  QUELT_TRY(ids, store_ids_arg(request.header()));
  ReplyBuilder reply;
  reply.raw('[');
  // Kept outside the chunk loop so that the comma is also written between the last row of one
  // chunk and the first of the next.
  bool first = true;
  // An empty list runs no query and replies []. Ids come back in the order SQLite yields them, not
  // the order asked for. A repeated id appears once per chunk that holds it, since IN matches a
  // row only once.
  for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
    std::size_t n = std::min(kIdChunk, ids.size() - start);
    QUELT_TRY(stmt,
              id_chunk_statement(conn, "SELECT id FROM entries WHERE id IN (", ids, start, n));
    for (;;) {
      QUELT_TRY(row, stmt.step());
      if (!row) break;
      QUELT_TRY(id, stmt.column_text(0));
      if (!first) reply.raw(',');
      first = false;
      reply.string(id);
    }
  }
  reply.raw(']');
  return reply.finish();
}

// "getEntryRows": [{id, metaJson, length}] with the contents one after another as payload.
Result<Bytes> get_entry_rows_op(Connection &conn, const StoreRequest &request) {
  QUELT_TRY(ids, store_ids_arg(request.header()));
  ReplyBuilder reply;
  reply.raw('[');
  bool first = true;
  Bytes payload;
  for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
    std::size_t n = std::min(kIdChunk, ids.size() - start);
    // The inner join leaves out an entry whose content row is absent, so the reply can be shorter
    // than the id list and must be matched up by id.
    QUELT_TRY(stmt, id_chunk_statement(
                        conn,
                        "SELECT e.id, e.metadata_json, c.bytes FROM entries e JOIN content "
                        "c ON c.content_hash = e.content_hash WHERE e.id IN (",
                        ids, start, n));
    for (;;) {
      QUELT_TRY(row, stmt.step());
      if (!row) break;
      QUELT_TRY(bytes, stmt.column_blob(2));
      QUELT_TRY(id, stmt.column_text(0));
      QUELT_TRY(meta, stmt.column_text(1));
      reply.raw(first ? "{\"id\":" : ",{\"id\":");
      first = false;
      reply.string(id);
      reply.raw(",\"metaJson\":");
      reply.string(meta);
      reply.raw(",\"length\":");
      reply.number(bytes.size());
      reply.raw('}');
      // Appended in the same order as the header's elements, so a reader finds each content by
      // adding up the lengths before it: with lengths 3 and 5, the second content is payload bytes
      // 3 to 7.
      payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
  }
  reply.raw(']');
  return reply.finish(payload);
}

Result<Bytes> delete_entries_op(Connection &conn, const StoreRequest &request) {
  QUELT_TRY(ids, store_ids_arg(request.header()));
  // Inside a transaction the page has opened, the deletions join it and take effect when the page
  // commits. Otherwise the call makes its own, so that entries and reference counts change
  // together or not at all.
  if (conn.in_transaction()) {
    QUELT_TRY(n, delete_entries(conn, ids));
    return frame::encode_store_frame(Json(n));
  }
  QUELT_CHECK(conn.execute("BEGIN IMMEDIATE"));
  // The result is kept and tested by hand because returning early on failure would skip the
  // ROLLBACK and leave the transaction open.
  auto n = delete_entries(conn, ids);
  if (!n.ok()) {
    (void)conn.execute("ROLLBACK");
    return std::move(n).take_error();
  }
  QUELT_CHECK(conn.execute("COMMIT"));
  return frame::encode_store_frame(Json(*n));
}

// Keyset paging over (receipt_order, id). The row-value comparison lets SQLite seek straight to
// the cursor in idx_entries_scan instead of scanning from the start on every page.
Result<Bytes> scan_op(Connection &conn, const StoreRequest &request) {
  // A limit that is absent or not a signed 64-bit integer becomes 100. A negative one is passed
  // on, and SQLite takes it as no limit.
  std::int64_t limit = store_int64_arg(request.header(), "limit").value_or(100);
  auto cursor_order = store_int64_arg(request.header(), "cursorReceiptOrder");
  auto cursor_id = request.header().find("cursorId");
  // Both halves of the cursor are needed; with only one, the scan starts from the beginning. The
  // id breaks ties: after cursor (5, "a"), the rows (5, "b") and (6, "a") follow, whereas
  // comparing receipt_order alone would skip (5, "b").
  bool with_cursor = cursor_order && cursor_id && cursor_id->is_string();
  QUELT_TRY(
      stmt,
      conn.cached(
          with_cursor
              ? "SELECT metadata_json FROM entries WHERE (receipt_order, id) > (?, ?) ORDER BY "
                "receipt_order ASC, id ASC LIMIT ?"
              : "SELECT metadata_json FROM entries ORDER BY receipt_order ASC, id ASC LIMIT ?"));
  if (with_cursor) {
    QUELT_CHECK(stmt.bind_int64(1, *cursor_order));
    QUELT_CHECK(stmt.bind_text(2, cursor_id->as_string()));
    QUELT_CHECK(stmt.bind_int64(3, limit));
  } else {
    QUELT_CHECK(stmt.bind_int64(1, limit));
  }
  return text_rows_reply(stmt);
}

}  // namespace

Result<std::uint64_t> delete_entries(Connection &conn, const std::vector<std::string_view> &ids) {
  std::uint64_t count = 0;
  for (std::string_view id : ids) {
    // Holds a copy of the hash, which has to be read before the entry is deleted and must outlast
    // the statement that read it. The inner block ends that statement before the deletions start.
    std::string hash;
    {
      QUELT_TRY(stmt, conn.cached("SELECT content_hash FROM entries WHERE id = ?"));
      QUELT_CHECK(stmt.bind_text(1, id));
      QUELT_TRY(row, stmt.step());
      // An unknown id is skipped without an error or a count. A repeated id is found only the
      // first time, so it lowers the reference count once.
      if (!row) continue;
      QUELT_TRY(text, stmt.column_text(0));
      hash.assign(text);
    }
    // The count must be lowered before the last step tests it. If two listed entries share content
    // with ref_count 2, the first deletion lowers it to 1 and keeps the content, and the second
    // reaches 0 and removes it.
    const std::pair<const char *, std::string_view> steps[] = {
        {"DELETE FROM entries WHERE id = ?", id},
        {"UPDATE content SET ref_count = ref_count - 1 WHERE content_hash = ?", hash},
        {"DELETE FROM content WHERE content_hash = ? AND ref_count <= 0", hash},
    };
    for (const auto &[sql, param] : steps) {
      QUELT_TRY(stmt, conn.cached(sql));
      QUELT_CHECK(stmt.bind_text(1, param));
      QUELT_CHECK(stmt.run());
    }
    ++count;
  }
  return count;
}

Result<Bytes> run_store_op(Connection &conn, std::string_view op, const StoreRequest &request) {
  JsonRef header = request.header();
  if (op == "begin") return begin_op(conn);
  if (op == "write") {
    QUELT_CHECK(with_store_transaction(conn, request));
    return null_reply();
  }
  if (op == "commit") return commit_op(conn, request);
  if (op == "rollback") {
    // SQLite reports an error for ROLLBACK without a transaction, so the test lets the page send
    // "rollback" at any time, even twice.
    if (conn.in_transaction()) {
      QUELT_CHECK(conn.execute("ROLLBACK"));
    }
    return null_reply();
  }
  if (op == "getMeta") {
    QUELT_TRY(key, store_string_arg(header, "key"));
    QUELT_TRY(v, text_or_null(conn, "SELECT value FROM store_meta WHERE key = ?", key));
    return frame::encode_store_frame(v);
  }
  if (op == "hasEntry") {
    QUELT_TRY(id, store_string_arg(header, "id"));
    QUELT_TRY(stmt, conn.cached("SELECT 1 FROM entries WHERE id = ?"));
    QUELT_CHECK(stmt.bind_text(1, id));
    QUELT_TRY(row, stmt.step());
    // Whether a row came back is itself the answer, so the header is true or false and the
    // selected 1 is never read.
    return frame::encode_store_frame(Json(row));
  }
  if (op == "hasEntries") return has_entries_op(conn, request);
  if (op == "clearAll") {
    QUELT_CHECK(conn.execute("DELETE FROM entries; DELETE FROM content; DELETE FROM store_meta;"));
    return null_reply();
  }
  if (op == "getAllIds") {
    return text_list(conn, "SELECT id FROM entries");
  }
  if (op == "countDocs") return count_op(conn, "SELECT COUNT(DISTINCT doc_id) FROM entries");
  if (op == "countEntries") return count_op(conn, "SELECT COUNT(*) FROM entries");
  if (op == "countContent") return count_op(conn, "SELECT COUNT(*) FROM content");
  if (op == "getContent") {
    QUELT_TRY(hash, store_string_arg(header, "hash"));
    QUELT_TRY(stmt, conn.cached("SELECT bytes, ref_count FROM content WHERE content_hash = ?"));
    QUELT_CHECK(stmt.bind_text(1, hash));
    QUELT_TRY(row, stmt.step());
    // A null header means that there is no such content, which keeps it apart from content of zero
    // length, whose header is an object with an empty payload.
    if (!row) return null_reply();
    QUELT_TRY(bytes, stmt.column_blob(0));
    QUELT_TRY(refs, stmt.column_int64(1));
    Json head = Json::object();
    head["refCount"] = refs;
    return frame::encode_store_frame(head, bytes);
  }
  if (op == "getEntryRow") {
    QUELT_TRY(id, store_string_arg(header, "id"));
    QUELT_TRY(
        stmt,
        conn.cached(
            "SELECT e.metadata_json, c.bytes FROM entries e JOIN content c ON c.content_hash = "
            "e.content_hash WHERE e.id = ?"));
    QUELT_CHECK(stmt.bind_text(1, id));
    QUELT_TRY(row, stmt.step());
    // Because of the join, null stands both for an unknown id and for an entry whose content row
    // is absent.
    if (!row) return null_reply();
    QUELT_TRY(meta, stmt.column_text(0));
    QUELT_TRY(bytes, stmt.column_blob(1));
    Json head = Json::object();
    head["metaJson"] = std::string(meta);
    return frame::encode_store_frame(head, bytes);
  }
  if (op == "getEntryRows") return get_entry_rows_op(conn, request);
  if (op == "deleteEntries") return delete_entries_op(conn, request);
  if (op == "getMetadataJson") {
    QUELT_TRY(id, store_string_arg(header, "id"));
    QUELT_TRY(v, text_or_null(conn, "SELECT metadata_json FROM entries WHERE id = ?", id));
    // The stored metadata is sent as a JSON string, not as a nested object, so the page has to
    // parse it a second time.
    return frame::encode_store_frame(v);
  }
  if (op == "getMetadataJsonByDoc") {
    QUELT_TRY(doc, store_string_arg(header, "docId"));
    return text_list(conn, "SELECT metadata_json FROM entries WHERE doc_id = ?", doc);
  }
  if (op == "getAllMetadataJson") {
    return text_list(conn, "SELECT metadata_json FROM entries");
  }
  if (op == "scanMetadataJson") return scan_op(conn, request);
  return make_error(fmt::format("store call: unknown op {}", op));
}

}  // namespace quelt::store
