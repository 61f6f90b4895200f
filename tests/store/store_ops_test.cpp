/*
 * Runs the per-store operations against a fresh store, mostly by sending request frames through
 * the fixture and reading the replies. What a reply cannot show, such as a bound value's type, the
 * number of statements or the free pages, is read from the store's own SQLite connection. That
 * connection is shared with the requests and guarded by the store's lock, so a test that takes the
 * lock lets it go before it sends the next request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "base/log_setup.hpp"
#include "store/store_db.hpp"
#include "store_fixture.hpp"

namespace quelt::store::testing {
namespace {

// Shows `seen` each statement that the store's connection runs while this lives.
class StatementTrace {
 public:
  // Gives SQLite a plain function and the address of `seen_` as its context. The lock is held only
  // while the trace is installed, so requests can run afterwards. They call `seen` while they hold
  // the store's lock, so `seen` must not send a request itself.
  StatementTrace(StoreDbHandle db, std::function<void(sqlite3_stmt *)> seen)
      : db_(std::move(db)), seen_(std::move(seen)) {
    auto guard = db_->lock.lock();
    sqlite3_trace_v2(
        db_->conn.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void *ctx, void *p, void *) -> int {
          (*static_cast<std::function<void(sqlite3_stmt *)> *>(ctx))(
              static_cast<sqlite3_stmt *>(p));
          // sqlite3_trace_v2 asks its callback to return zero.
          return 0;
        },
        &seen_);
  }
  // A copy would have its own `seen_` while SQLite kept the address of the first one, so copying
  // is ruled out.
  StatementTrace(const StatementTrace &) = delete;
  StatementTrace &operator=(const StatementTrace &) = delete;
  ~StatementTrace() {
    auto guard = db_->lock.lock();
    // The connection outlives this object. Without this call SQLite would go on calling through a
    // pointer to the destroyed `seen_`.
    sqlite3_trace_v2(db_->conn.raw(), 0, nullptr, nullptr);
  }

 private:
  StoreDbHandle db_;
  // Must stay at one address while the trace is on, because the constructor hands out a pointer to
  // it.
  std::function<void(sqlite3_stmt *)> seen_;
};

// Searches the SQL as it was prepared, with placeholders in place of values; the match is
// case-sensitive.
bool sql_has(sqlite3_stmt *stmt, std::string_view part) {
  return std::string_view(sqlite3_sql(stmt)).find(part) != std::string_view::npos;
}

class StoreOpsTest : public StoreTest {
 protected:
  // Each test has its own folder, so the store opened here starts empty.
  void SetUp() override { id_ = open_store(); }

  std::int64_t count(const char *name) { return ok(op(id_, name)).header.get<std::int64_t>(); }

  StoreDbHandle handle() { return open_store_db(*registry_, id_).value(); }

  // Runs a query on the store's own connection (as the next call would see it).
  std::int64_t sql_count(const char *sql) {
    // The handle is kept in a local declared before the guard, so the guard is released first and
    // does not outlive the lock it refers to.
    auto db = handle();
    auto guard = db->lock.lock();
    return query_count(db->conn, sql).value();
  }

  std::int64_t id_ = 0;
};

TEST_F(StoreOpsTest, WriteAndReadBack) {
  Bytes payload;
  Json writes = Json::array();
  writes.push_back(insert_entry(payload, "e1", "h1", "one", 1, "docA"));
  writes.push_back(insert_entry(payload, "e2", "h2", "two!", 2, "docA"));
  writes.push_back(insert_entry(payload, "e3", "h3", "", 3, "docB"));  // zero-length content
  writes.push_back({{"op", "setMeta"}, {"key", "k"}, {"value", "v1"}});
  writes.push_back({{"op", "setMeta"}, {"key", "k"}, {"value", "v2"}});
  // One payload serves the whole batch: e1 takes bytes 0 to 2, e2 bytes 3 to 6, and e3 has length
  // zero at offset 7.
  ok(op(id_, "write", {{"writes", writes}}), payload);

  // Both setMeta writes are in one batch, and the later one wins.
  EXPECT_EQ(ok(op(id_, "getMeta", {{"key", "k"}})).header, "v2");
  // A missing key is a successful reply with a null header, not an error.
  EXPECT_EQ(ok(op(id_, "getMeta", {{"key", "nope"}})).header, nullptr);
  EXPECT_EQ(ok(op(id_, "hasEntry", {{"id", "e1"}})).header, true);
  EXPECT_EQ(ok(op(id_, "hasEntry", {{"id", "x"}})).header, false);
  EXPECT_EQ(count("countEntries"), 3);
  // e1 and e2 share docA, so three entries give two docs.
  EXPECT_EQ(count("countDocs"), 2);
  EXPECT_EQ(count("countContent"), 3);

  auto row = ok(op(id_, "getEntryRow", {{"id", "e2"}}));
  EXPECT_EQ(row.header, Json({{"metaJson", "{\"id\":\"e2\"}"}}));
  EXPECT_EQ(row.payload, bytes_of("two!"));

  // The zero-length content is a zero-length BLOB, so the entry is found.
  auto empty = ok(op(id_, "getEntryRow", {{"id", "e3"}}));
  EXPECT_EQ(empty.header, Json({{"metaJson", "{\"id\":\"e3\"}"}}));
  EXPECT_TRUE(empty.payload.empty());
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM content WHERE typeof(bytes) = 'blob'"), 3);

  auto rows = ok(op(id_, "getEntryRows", {{"ids", {"e1", "missing", "e2"}}}));
  // An unknown id is left out and has no placeholder row, so rows have to be matched by their own
  // id, not by position in the request.
  ASSERT_EQ(rows.header.size(), 2u);
  std::size_t total = 0;
  // The contents lie back to back in the payload: 3 + 4 = 7 bytes, with no gaps.
  for (const Json &r : rows.header) total += r["length"].get<std::size_t>();
  EXPECT_EQ(total, rows.payload.size());
  // Looks at the text because the position of "id" as first member would not show in a comparison
  // of values.
  EXPECT_EQ(rows.header[0].dump().substr(0, 6), "{\"id\":");

  auto content = ok(op(id_, "getContent", {{"hash", "h1"}}));
  EXPECT_EQ(content.header, Json({{"refCount", 1}}));
  EXPECT_EQ(content.payload, bytes_of("one"));
  auto none = ok(op(id_, "getContent", {{"hash", "zz"}}));
  EXPECT_EQ(none.header, nullptr);
  EXPECT_TRUE(none.payload.empty());

  EXPECT_EQ(ok(op(id_, "getMetadataJson", {{"id", "e1"}})).header, "{\"id\":\"e1\"}");
  EXPECT_EQ(ok(op(id_, "getMetadataJsonByDoc", {{"docId", "docA"}})).header.size(), 2u);
  EXPECT_EQ(ok(op(id_, "getAllMetadataJson")).header.size(), 3u);
  EXPECT_EQ(ok(op(id_, "getAllIds")).header.size(), 3u);

  ok(op(id_, "clearAll"));
  EXPECT_EQ(count("countEntries"), 0);
  EXPECT_EQ(count("countContent"), 0);
  // clearAll removes the meta values as well as entries and content.
  EXPECT_EQ(ok(op(id_, "getMeta", {{"key", "k"}})).header, nullptr);
}

TEST_F(StoreOpsTest, ColumnsAreReadStrictly) {
  {
    auto db = handle();
    auto guard = db->lock.lock();
    // These rows go in by SQL to get values of the wrong type past the request layer. The cast
    // keeps the byte ff as TEXT without checking it, and SQLite stores a BLOB as a BLOB whatever
    // the column's affinity.
    ASSERT_TRUE(db->conn
                    .execute("INSERT INTO entries VALUES('a', 'd', 't', 1, 'h', 1, '{}');"
                             "INSERT INTO entries VALUES(CAST(x'ff' AS TEXT), 'd', 't', 1, 'h', "
                             "2, x'00');"
                             "INSERT INTO content VALUES('h', 'text, not a blob', 1);")
                    .ok());
  }
  // The second row holds invalid UTF-8 / a BLOB where text is read: the whole list fails.
  EXPECT_NE(err(op(id_, "getAllIds")).find("UTF-8"), std::string::npos);
  EXPECT_NE(err(op(id_, "getAllMetadataJson")).find("Invalid column type Blob"), std::string::npos);
  // A content column that is not a BLOB fails the row reads.
  EXPECT_EQ(err(op(id_, "getEntryRows", {{"ids", {"a"}}})), "Invalid type");
  EXPECT_EQ(err(op(id_, "getContent", {{"hash", "h"}})), "Invalid type");
}

TEST_F(StoreOpsTest, ArgumentAndOpErrors) {
  struct Case {
    Json header;
    std::string error;
  } cases[] = {
      {op(id_, "Begin"), "store call: unknown op Begin"},
      {op(id_, "getMeta", {{"key", 5}}), "store call: missing key"},
      {op(id_, "hasEntries"), "store call: ids: invalid type: null, expected a sequence"},
      {op(id_, "getEntryRows", {{"ids", "a"}}),
       "store call: ids: invalid type: string \"a\", expected a sequence"},
      {op(id_, "deleteEntries", {{"ids", {"a", 1}}}),
       "store call: ids: invalid type: integer `1`, expected a string"},
      {op(id_, "write", {{"writes", Json::object()}}), "invalid type: map, expected a sequence"},
      {op(id_, "write", {{"writes", nullptr}}), "invalid type: null, expected a sequence"},
  };
  // Texts are compared in full. Op names are case-sensitive, so "Begin" is unknown although
  // "begin" exists, and an explicit null for `writes` is refused although leaving the member out
  // is accepted below.
  for (const Case &c : cases) EXPECT_EQ(err(c.header), c.error) << c.header.dump();
  // No writes, or an empty list, is a successful empty batch.
  ok(op(id_, "write"));
  ok(op(id_, "write", {{"writes", Json::array()}}));
}

TEST_F(StoreOpsTest, FailedBatchLeavesNothing) {
  Bytes payload;
  Json writes = Json::array();
  writes.push_back({{"op", "setMeta"}, {"key", "k"}, {"value", "v"}});
  writes.push_back(insert_entry(payload, "e1", "h1", "abc"));
  Json bad = insert_entry(payload, "e2", "h2", "def");
  // The payload holds six bytes, so the range would be 6 to 9. The two writes ahead of it are
  // valid and must not remain either.
  bad["offset"] = payload.size();  // range ends past the payload
  writes.push_back(bad);
  EXPECT_EQ(err(op(id_, "write", {{"writes", writes}}), payload),
            "store frame: byte range out of bounds");
  EXPECT_EQ(count("countEntries"), 0);
  EXPECT_EQ(count("countContent"), 0);
  EXPECT_EQ(ok(op(id_, "getMeta", {{"key", "k"}})).header, nullptr);

  // A bad third element is refused before anything is applied.
  Json unread = Json::array({writes[0], writes[1], {{"key", "x"}}});
  EXPECT_EQ(err(op(id_, "write", {{"writes", unread}}), payload), "missing field `op`");
  EXPECT_EQ(count("countEntries"), 0);

  // An offset overflowing 64 bits is a range error, not a crash.
  Json put = {{"op", "putContent"}, {"hash", "p"}, {"refCount", 1}, {"length", 1}};
  // Offset plus length wraps to 0 here, so a check that simply added the two would take the range
  // as valid.
  put["offset"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(err(op(id_, "write", {{"writes", {put}}})), "store frame: byte range out of bounds");
  // A PutContent for a hash that exists fails with SQLite's constraint error; nothing stays.
  Json put_ok = {
      {"op", "putContent"}, {"hash", "p"}, {"offset", 0}, {"length", 0}, {"refCount", 0}};
  // A zero-length range at offset 0 is valid even with an empty payload.
  ok(op(id_, "write", {{"writes", {put_ok}}}));
  // writes[0] is a valid setMeta placed before the duplicate, so its absence afterwards shows that
  // the batch was undone.
  std::string dup = err(op(id_, "write", {{"writes", {writes[0], put_ok}}}));
  EXPECT_NE(dup.find("UNIQUE constraint failed: content.content_hash"), std::string::npos) << dup;
  EXPECT_EQ(ok(op(id_, "getMeta", {{"key", "k"}})).header, nullptr);
}

TEST_F(StoreOpsTest, ContentReferenceCounts) {
  Bytes payload;
  Json writes = Json::array();
  writes.push_back(insert_entry(payload, "a", "shared", "same"));
  // The second entry's range lies outside the payload: it is never read, the content exists.
  Json b = insert_entry(payload, "b", "shared", "same");
  b["offset"] = 1000;
  writes.push_back(b);
  writes.push_back(insert_entry(payload, "c", "own", "mine"));
  ok(op(id_, "write", {{"writes", writes}}), payload);
  // "a" and "b" name the same hash, so there is one content row with a count of 2.
  EXPECT_EQ(ok(op(id_, "getContent", {{"hash", "shared"}})).header["refCount"], 2);
  EXPECT_EQ(ok(op(id_, "getContent", {{"hash", "shared"}})).payload, bytes_of("same"));

  // Inserting an existing id changes nothing, whatever its hash or range.
  Json again = insert_entry(payload, "a", "other", "zzz");
  again["offset"] = 99999;
  ok(op(id_, "write", {{"writes", {again}}}), payload);
  EXPECT_EQ(ok(op(id_, "getContent", {{"hash", "shared"}})).header["refCount"], 2);
  EXPECT_EQ(ok(op(id_, "getContent", {{"hash", "other"}})).header, nullptr);

  // One existing entry named twice plus an unknown id: one deletion.
  EXPECT_EQ(ok(op(id_, "deleteEntries", {{"ids", {"a", "a", "nope"}}})).header, 1);
  // The second "a" finds no entry any more, so the count drops from 2 to 1 and not to 0.
  EXPECT_EQ(ok(op(id_, "getContent", {{"hash", "shared"}})).header["refCount"], 1);
  // Each deletion takes away the last reference to its content ("shared" 1 to 0, "own" 1 to 0),
  // and the content rows go with them.
  EXPECT_EQ(ok(op(id_, "deleteEntries", {{"ids", {"b", "c"}}})).header, 2);
  EXPECT_EQ(count("countContent"), 0);

  // updateContentRef to 0 keeps the row; deleteContent removes it whatever its count.
  Json put = {{"op", "putContent"}, {"hash", "p"}, {"offset", 0}, {"length", 1}, {"refCount", 5}};
  ok(op(id_, "write",
        {{"writes", {put, {{"op", "updateContentRef"}, {"hash", "p"}, {"refCount", 0}}}}}),
     bytes_of("x"));
  EXPECT_EQ(ok(op(id_, "getContent", {{"hash", "p"}})).header["refCount"], 0);
  ok(op(id_, "write", {{"writes", {{{"op", "deleteContent"}, {"hash", "p"}}}}}));
  EXPECT_EQ(count("countContent"), 0);
}

TEST_F(StoreOpsTest, CreatedAtBinding) {
  // The bound value's type shows in the expanded SQL text ("9.0e+15" for a REAL); the column's
  // INTEGER affinity would hide it in the table.
  std::vector<std::string> inserts;
  StatementTrace trace(handle(), [&](sqlite3_stmt *stmt) {
    // Other statements of the batch pass through the same trace and are skipped.
    if (!sql_has(stmt, "INTO entries")) return;
    char *text = sqlite3_expanded_sql(stmt);
    // sqlite3_expanded_sql can return null, for example when memory runs out, and a std::string
    // must not be built from that.
    inserts.push_back(text ? text : "");
    // The expanded text belongs to the caller and has to be released with SQLite's own function.
    sqlite3_free(text);
  });
  Bytes payload;
  Json writes = Json::array();
  // Whole numbers are bound as integers and 1700000000000.5 as a REAL. 9e15 is whole too but is
  // bound as a REAL, while -8999999999999999 is still an integer, so the pair marks the limit of
  // the integer range.
  const double values[] = {1700000000000.0, 1700000000000.5, 9e15, -8999999999999999.0, 2.0};
  for (int i = 0; i < 5; ++i) {
    Json w = insert_entry(payload, "e" + std::to_string(i), "h" + std::to_string(i), "x");
    w["createdAt"] = values[i];
    writes.push_back(w);
  }
  ok(op(id_, "write", {{"writes", writes}}), payload);
  // An ASSERT, because the loop below indexes five elements.
  ASSERT_EQ(inserts.size(), 5u);
  const char *expected[] = {", 1700000000000,", ", 1700000000000.5,", ", 9.0e+15,",
                            ", -8999999999999999,", ", 2,"};
  // The commas around each expected value make it match a whole argument and not part of a longer
  // number.
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(inserts[i].find(expected[i]), std::string::npos) << inserts[i];
  }
}

TEST_F(StoreOpsTest, KeysetPagingOrder) {
  Bytes payload;
  Json writes = Json::array();
  // (receipt_order, id): (5,b) (5,c) (6,a) (4,z); equal orders follow id byte by byte.
  writes.push_back(insert_entry(payload, "c", "h", "x", 5));
  writes.push_back(insert_entry(payload, "b", "h", "x", 5));
  writes.push_back(insert_entry(payload, "a", "h", "x", 6));
  writes.push_back(insert_entry(payload, "z", "h", "x", 4));
  writes.push_back(insert_entry(payload, "B", "h", "x", 5));
  ok(op(id_, "write", {{"writes", writes}}), payload);
  // Joins the ids into one string, so an expected order can be written as a literal; this is
  // readable because each id is a single letter.
  auto ids = [](const Json &metas) {
    std::string out;
    for (const Json &m : metas) out += Json::parse(m.get<std::string>())["id"].get<std::string>();
    return out;
  };
  // Order 4 gives z, order 5 gives B, b, c (bytes 42, 62, 63 in hex), and order 6 gives a.
  EXPECT_EQ(ids(ok(op(id_, "scanMetadataJson")).header), "zBbca");
  // The cursor itself is excluded: after (5,b) come (5,c) and (6,a).
  EXPECT_EQ(ids(ok(op(id_, "scanMetadataJson",
                      {{"cursorReceiptOrder", 5}, {"cursorId", "b"}, {"limit", 2}}))
                    .header),
            "ca");
  // A limit of 2.5 or -1 acts as no limit, while 0 returns nothing. The cursor counts only when
  // both parts are present and the id is a string; otherwise the scan starts at the first entry.
  struct Case {
    Json args;
    std::string ids;
  } cases[] = {
      {{{"limit", 2.5}}, "zBbca"},
      {{{"limit", 0}}, ""},
      {{{"limit", -1}}, "zBbca"},
      {{{"limit", 2}}, "zB"},
      {{{"cursorReceiptOrder", 5}}, "zBbca"},  // cursor id missing: first page
      {{{"cursorReceiptOrder", 5}, {"cursorId", 3}}, "zBbca"},
      {{{"cursorReceiptOrder", 6}, {"cursorId", "a"}}, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ids(ok(op(id_, "scanMetadataJson", c.args)).header), c.ids) << c.args.dump();
  }

  // Walking every page with the last seen (receipt_order, id) visits each entry once, in order.
  Bytes big;
  Json many = Json::array();
  for (int i = 0; i < 1000; ++i) {
    // Seven order values over 1000 entries give about 143 entries each, more than a page of 64.
    // Pages therefore end inside a run of equal orders, where only the id part of the cursor tells
    // what comes next.
    many.push_back(insert_entry(big, "m" + std::to_string(i), "h", "x", i % 7));
  }
  ok(op(id_, "write", {{"writes", many}}), big);
  std::map<std::string, std::int64_t> order_of;
  {
    auto db = handle();
    auto guard = db->lock.lock();
    // The scan returns only the metadata text, which holds no receipt order here, so the order is
    // taken from the table.
    auto stmt = db->conn.prepare("SELECT id, receipt_order FROM entries");
    while (stmt->step().value()) {
      // The text is copied into the key because SQLite's column pointer is valid only until the
      // next step.
      order_of[std::string(stmt->column_text(0).value())] = stmt->column_int64(1).value();
    }
  }
  std::vector<std::pair<std::int64_t, std::string>> seen;
  Json args = {{"limit", 64}};
  for (;;) {
    auto page = ok(op(id_, "scanMetadataJson", args)).header;
    if (page.empty()) break;
    for (const Json &m : page) {
      std::string id = Json::parse(m.get<std::string>())["id"];
      seen.emplace_back(order_of.at(id), id);
    }
    args = {
        {"limit", 64}, {"cursorReceiptOrder", seen.back().first}, {"cursorId", seen.back().second}};
  }
  // The five entries written first are still there, so both sizes are 1005.
  ASSERT_EQ(seen.size(), order_of.size());
  // Looks for neighbours that are not strictly increasing, which catches an entry returned twice
  // as well as a wrong order. Together with the equal sizes this means each entry was seen once.
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), [](const auto &x, const auto &y) {
                return !(x < y);
              }) == seen.end());
}

TEST_F(StoreOpsTest, IdListsAreChunkedBy500) {
  Bytes payload;
  Json writes = Json::array();
  Json ids = Json::array();
  for (int i = 0; i < 1001; ++i) {
    std::string id = "e" + std::to_string(i);
    // Only even numbers are stored, 501 of the 1001 ids, so about half of each full chunk has no
    // match.
    if (i % 2 == 0) writes.push_back(insert_entry(payload, id, "h" + std::to_string(i), "ab"));
    ids.push_back(id);
  }
  ids.push_back("e0");  // listed again in the third chunk: answered again
  ok(op(id_, "write", {{"writes", writes}}), payload);

  std::vector<int> placeholders;
  StatementTrace trace(handle(), [&](sqlite3_stmt *stmt) {
    // The parameter count of each statement with an IN list is the size of its chunk.
    // `placeholders` is declared before the trace, so it outlives the callback that fills it.
    if (sql_has(stmt, " IN (")) placeholders.push_back(sqlite3_bind_parameter_count(stmt));
  });
  auto has = ok(op(id_, "hasEntries", {{"ids", ids}})).header;
  // 1002 ids split into 500, 500 and 2; the last chunk holds "e1000" and the repeated "e0".
  EXPECT_EQ(placeholders, (std::vector<int>{500, 500, 2}));
  // 501 stored ids plus the second answer for "e0". A repeat is answered twice here because its
  // two places fall in different chunks.
  EXPECT_EQ(has.size(), 502u);
  EXPECT_EQ(std::count(has.begin(), has.end(), Json("e0")), 2);

  placeholders.clear();
  auto rows = ok(op(id_, "getEntryRows", {{"ids", ids}}));
  EXPECT_EQ(placeholders, (std::vector<int>{500, 500, 2}));
  EXPECT_EQ(rows.header.size(), 502u);
  // The content of "e0" is sent twice too: 502 rows of two bytes each.
  EXPECT_EQ(rows.payload.size(), 502u * 2);

  placeholders.clear();
  EXPECT_EQ(ok(op(id_, "hasEntries", {{"ids", Json::array()}})).header, Json::array());
  auto empty = ok(op(id_, "getEntryRows", {{"ids", Json::array()}}));
  EXPECT_EQ(empty.header, Json::array());
  EXPECT_TRUE(empty.payload.empty());
  // An empty list is answered without running any IN statement.
  EXPECT_TRUE(placeholders.empty());
}

TEST_F(StoreOpsTest, TransactionsSpanCalls) {
  log::LogCapture capture;
  Bytes payload;
  Json w1 = {insert_entry(payload, "a", "h", "x")};
  ok(op(id_, "begin"));
  ok(op(id_, "write", {{"writes", w1}}), payload);
  EXPECT_EQ(count("countEntries"), 1);  // reads see the open transaction
  ok(op(id_, "rollback"));
  EXPECT_EQ(count("countEntries"), 0);
  ok(op(id_, "rollback"));  // none open: nothing runs

  // A second begin discards the first transaction's changes, with a warning.
  ok(op(id_, "begin"));
  ok(op(id_, "write", {{"writes", w1}}), payload);
  ok(op(id_, "begin"));
  EXPECT_NE(capture.text().find("store transaction still open, rolling it back"),
            std::string::npos);
  Json w2 = {insert_entry(payload, "b", "h", "x")};
  ok(op(id_, "commit", {{"writes", w2}}), payload);
  // "a" went with the first transaction when the second begin rolled it back, so only "b" was
  // committed.
  EXPECT_EQ(ok(op(id_, "getAllIds")).header, Json::array({"b"}));

  // Commit with no transaction open: the writes stay, the COMMIT fails.
  Json w3 = {insert_entry(payload, "c", "h", "x")};
  std::string e = err(op(id_, "commit", {{"writes", w3}}), payload);
  EXPECT_NE(e.find("no transaction is active"), std::string::npos) << e;
  // "b" and "c": the failed COMMIT did not take back the writes made in the same call.
  EXPECT_EQ(count("countEntries"), 2);

  // A commit whose writes fail rolls back the whole page transaction.
  ok(op(id_, "begin"));
  // The payload is passed by reference, so the bytes that insert_entry appends within this same
  // call are part of the frame.
  ok(op(id_, "write", {{"writes", {insert_entry(payload, "d", "hd", "x")}}}), payload);
  Json bad = insert_entry(payload, "e", "he", "x");
  bad["offset"] = 1 << 20;
  EXPECT_EQ(err(op(id_, "commit", {{"writes", {bad}}}), payload),
            "store frame: byte range out of bounds");
  // "d" was written successfully by an earlier call, but in the same page transaction, so it is
  // gone as well.
  EXPECT_EQ(count("countEntries"), 2);

  // deleteEntries outside a transaction that fails midway keeps every entry.
  {
    auto db = handle();
    auto guard = db->lock.lock();
    // The trigger lets "b" be deleted and stops "c". ABORT undoes just the statement it stops, so
    // an earlier deletion of "b" comes back only if the operation rolls back as a whole.
    ASSERT_TRUE(db->conn
                    .execute("CREATE TRIGGER no_c BEFORE DELETE ON entries WHEN old.id = 'c' "
                             "BEGIN SELECT RAISE(ABORT, 'kept'); END")
                    .ok());
  }
  EXPECT_EQ(err(op(id_, "deleteEntries", {{"ids", {"b", "c"}}})), "kept");
  EXPECT_EQ(count("countEntries"), 2);
}

TEST_F(StoreOpsTest, ResetRollsBackLeftOpenTransactions) {
  Bytes payload;
  std::int64_t other = open_store("s", "other", "k");
  {
    // With no transaction open, reset must not log a rollback. The block ends this capture before
    // the second one starts.
    log::LogCapture capture;
    ok({{"op", "reset"}});
    EXPECT_EQ(capture.text().find("rolling back"), std::string::npos);
  }
  ok(op(id_, "begin"));
  ok(op(id_, "write", {{"writes", {insert_entry(payload, "a", "h", "x")}}}), payload);
  // This store has no open transaction, so its write is committed at once and must survive the
  // reset.
  ok(op(other, "write", {{"writes", {insert_entry(payload, "a", "h", "x")}}}), payload);
  log::LogCapture capture;
  EXPECT_EQ(ok({{"op", "reset"}}).header, nullptr);
  EXPECT_NE(capture.text().find("rolling back a store transaction the previous page left open"),
            std::string::npos);
  EXPECT_EQ(count("countEntries"), 0);
  EXPECT_EQ(ok(op(other, "countEntries")).header, 1);
}

TEST_F(StoreOpsTest, MixedWorkloadKeepsItsStatementsCompiled) {
  // Runs a mix of writes and reads with keys that carry the round number, so the second round
  // repeats the same SQL without colliding with rows of the first.
  auto round = [&](int r) {
    Bytes payload;
    std::string n = std::to_string(r);
    Json writes = Json::array();
    writes.push_back({{"op", "setMeta"}, {"key", "k"}, {"value", n}});
    writes.push_back(insert_entry(payload, "a" + n, "ha" + n, "xa"));
    // Shares its hash with the entry before it, so it takes the path where the content already
    // exists.
    writes.push_back(insert_entry(payload, "b" + n, "ha" + n, "xa"));
    writes.push_back(
        {{"op", "updateEntryMeta"}, {"id", "a" + n}, {"metaJson", "{}"}, {"receiptOrder", 1}});
    writes.push_back(
        {{"op", "putContent"}, {"hash", "p" + n}, {"offset", 0}, {"length", 1}, {"refCount", 1}});
    writes.push_back({{"op", "updateContentRef"}, {"hash", "p" + n}, {"refCount", 2}});
    writes.push_back({{"op", "deleteContent"}, {"hash", "p" + n}});
    ok(op(id_, "write", {{"writes", writes}}), payload);
    ok(op(id_, "getMeta", {{"key", "k"}}));
    ok(op(id_, "hasEntry", {{"id", "a" + n}}));
    ok(op(id_, "hasEntries", {{"ids", {"a" + n, "b" + n}}}));
    ok(op(id_, "getEntryRow", {{"id", "a" + n}}));
    ok(op(id_, "getEntryRows", {{"ids", {"a" + n}}}));
    ok(op(id_, "getContent", {{"hash", "ha" + n}}));
    ok(op(id_, "getMetadataJson", {{"id", "a" + n}}));
    ok(op(id_, "getMetadataJsonByDoc", {{"docId", "doc"}}));
    ok(op(id_, "getAllMetadataJson"));
    ok(op(id_, "getAllIds"));
    ok(op(id_, "scanMetadataJson"));
    // Repeats the scan with a cursor, so both forms of the request are covered.
    ok(op(id_, "scanMetadataJson", {{"cursorReceiptOrder", 0}, {"cursorId", "a"}}));
    ok(op(id_, "deleteEntries", {{"ids", {"a" + n, "b" + n}}}));
  };
  round(1);
  round(2);
  // Every statement the connection still holds was compiled once and ran in both rounds.
  auto db = handle();
  auto guard = db->lock.lock();
  int kept = 0;
  // Passing null starts the walk over every prepared statement the connection still has.
  for (sqlite3_stmt *s = sqlite3_next_stmt(db->conn.raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db->conn.raw(), s)) {
    ++kept;
    // The counter belongs to one compiled statement, so one dropped and compiled again in the
    // second round would start from zero. The last argument, 0, reads the counter without clearing
    // it.
    EXPECT_GE(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0), 2) << sqlite3_sql(s);
  }
  // Without this the loop would also pass on a connection that kept nothing.
  EXPECT_GT(kept, 16);
  EXPECT_LE(kept, static_cast<int>(Connection::kStatementCacheSize) + 1);
}

TEST_F(StoreOpsTest, VacuumOnlyOutsideTransactions) {
  Bytes payload;
  Json writes = Json::array();
  // With 4096-byte pages each content needs about two pages, so deleting 300 of them frees far
  // more than 256.
  std::string blob(8000, 'q');
  for (int i = 0; i < 300; ++i) {
    blob[0] = static_cast<char>('A' + i % 26);
    writes.push_back(insert_entry(payload, "e" + std::to_string(i), "h" + std::to_string(i), blob));
  }
  ok(op(id_, "write", {{"writes", writes}}), payload);
  Json ids = Json::array();
  for (int i = 0; i < 300; ++i) ids.push_back("e" + std::to_string(i));

  ok(op(id_, "begin"));
  EXPECT_EQ(ok(op(id_, "deleteEntries", {{"ids", ids}})).header, 300);
  ok(op(id_, "write"));  // inside the transaction: no vacuum, nothing committed
  // The threshold has been reached, and the free pages must still be there because the page's
  // transaction is open.
  EXPECT_GE(sql_count("PRAGMA freelist_count"), 256);
  EXPECT_TRUE(handle()->conn.in_transaction());
  ok(op(id_, "commit"));
  // Once the commit has closed the transaction, the vacuum runs and brings the count below the
  // threshold.
  EXPECT_LT(sql_count("PRAGMA freelist_count"), 256);
}

TEST_F(StoreOpsTest, VacuumThresholdIs256FreePages) {
  auto db = handle();
  auto guard = db->lock.lock();
  // Queries the connection directly, since this test already holds the lock that sql_count would
  // take.
  auto free_pages = [&] { return query_count(db->conn, "PRAGMA freelist_count").value(); };
  // Leaves exactly `target` free pages behind.
  auto make_free_pages = [&](std::int64_t target) {
    // Inserts 300 rows of 8000 bytes and deletes them all, which moves their pages to the free
    // list. The table is empty again, so a second call can use the same keys.
    ASSERT_TRUE(db->conn
                    .execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 300) INSERT INTO content SELECT 'h' || i, "
                             "randomblob(8000), 1 FROM n; DELETE FROM content;")
                    .ok());
    // The difference below must be positive, because incremental_vacuum with 0 would clear the
    // whole free list.
    ASSERT_GT(free_pages(), target);
    // Gives back only the surplus: with 600 free pages and a target of 255 it asks for 345.
    std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(free_pages() - target) + ")";
    ASSERT_TRUE(db->conn.execute(sql.c_str()).ok());
    ASSERT_EQ(free_pages(), target);
  };
  make_free_pages(255);
  vacuum_store_if_needed(db->conn);
  // One page short of the threshold, the call leaves the list as it is.
  EXPECT_EQ(free_pages(), 255);
  make_free_pages(256);
  vacuum_store_if_needed(db->conn);
  // At 256 the call frees the whole list, not just the part above the threshold.
  EXPECT_EQ(free_pages(), 0);
}

}  // namespace
}  // namespace quelt::store::testing
