#include "store/sqlite_connection.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/log.hpp"
#include "base/utf8_valid.hpp"

namespace quelt::store {
namespace {

constexpr const char *kLogTarget = "quelt_desktop_lib::store";

const char *storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

Error column_type_error(sqlite3_stmt *stmt, int index, int type) {
  const char *name = sqlite3_column_name(stmt, index);
  return make_error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                storage_class_name(type), index, name ? name : ""));
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement &&other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_) {}

Statement &Statement::operator=(Statement &&other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

// Clearing both pointers makes a second call do nothing, so moved-from and already released
// statements can be destroyed. A cached statement goes back to its connection's cache, which means
// that connection must still be at the address it was lent from.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cached_ && owner_ != nullptr) {
    owner_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  owner_ = nullptr;
}

// The message belongs to the connection, not the statement, so it has to be read before another
// SQLite call replaces it.
Error Statement::error() const {
  return make_error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Status Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text stays an empty TEXT.
  const char *data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC means SQLite keeps the pointer without copying, so the caller's text must stay
  // alive and unchanged while it is bound.
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return error();
  }
  return {};
}

Status Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return error();
  return {};
}

Status Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return error();
  return {};
}

Status Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, which would bind NULL; the zero-length blob keeps the
  // value a BLOB. Other bytes are not copied and must outlive the binding.
  int rc = bytes.empty()
               ? sqlite3_bind_zeroblob(stmt_, index, 0)
               : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) return error();
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error();
}

// Steps to the end and discards rows, so it also suits statements that return some.
Status Statement::run() {
  for (;;) {
    QUELT_TRY(row, step());
    if (!row) return {};
  }
}

Result<std::string_view> Statement::column_text(int index) {
  // The type is read before the value because SQLite's accessors may convert it. An integer 5 is
  // therefore an error here, not the text "5".
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) return column_type_error(stmt_, index, type);
  const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, index));
  std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!is_valid_utf8(text)) {
    return make_error(fmt::format("Invalid UTF-8 text at index: {}", index));
  }
  // The view points into SQLite's memory and ends with the next step, reset or finalize; copy it
  // to keep it longer.
  return text;
}

Result<std::int64_t> Statement::column_int64(int index) {
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_INTEGER) return column_type_error(stmt_, index, type);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::span<const std::uint8_t>> Statement::column_blob(int index) {
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_BLOB) return make_error("Invalid type");
  const auto *p = static_cast<const std::uint8_t *>(sqlite3_column_blob(stmt_, index));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // SQLite gives a null pointer for a zero-length blob, which becomes an empty span.
  return std::span<const std::uint8_t>(p, p ? n : 0);
}

// ---- Connection ----

Connection::Connection(Connection &&other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      cache_by_stmt_(std::move(other.cache_by_stmt_)),
      lru_(std::move(other.lru_)) {
  // Moved-from containers may still hold elements. Clearing them keeps the other connection from
  // finalizing statements that now belong here.
  other.cache_.clear();
  other.cache_by_stmt_.clear();
  other.lru_.clear();
}

Connection &Connection::operator=(Connection &&other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    cache_by_stmt_ = std::move(other.cache_by_stmt_);
    lru_ = std::move(other.lru_);
    other.cache_.clear();
    other.cache_by_stmt_.clear();
    other.lru_.clear();
  }
  return *this;
}

// Cached statements are finalized even when marked in use, so they must be given back beforehand.
// One-off statements may outlive this call: sqlite3_close_v2 puts off the real close until they
// are finalized.
void Connection::close() {
  for (auto &[sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  cache_by_stmt_.clear();
  lru_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::string Connection::error_message() const {
  return db_ ? sqlite3_errmsg(db_) : "database connection is closed";
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return make_error("database connection is closed");
  sqlite3_stmt *stmt = nullptr;
  const char *tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, &tail);
  if (rc != SQLITE_OK) return make_error(error_message());
  // Empty or comment-only SQL prepares successfully but yields no statement.
  if (stmt == nullptr) return make_error("the SQL text holds no statement");
  // Only white space may follow the one statement.
  for (const char *p = tail; p < sql.data() + sql.size(); ++p) {
    // Semicolons pass too: "SELECT 1; ;" is accepted, while "SELECT 1; SELECT 2" is refused at the
    // second S, as is a trailing comment.
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      sqlite3_finalize(stmt);
      return make_error("multiple statements provided");
    }
  }
  return Statement(this, stmt, false);
}

Result<Statement> Connection::cached(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    if (!it->second.in_use) {
      it->second.in_use = true;
      // Splicing moves the entry to the most recently used end without invalidating the iterator
      // stored in it.
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      return Statement(this, it->second.stmt, true);
    }
    // The same text is already borrowed: a one-off statement serves the nested use.
    return prepare(sql);
  }
  QUELT_TRY(fresh, prepare(sql));
  // Taking the handle out leaves the temporary empty, so its destructor does not finalize what the
  // cache now owns.
  sqlite3_stmt *stmt = std::exchange(fresh.stmt_, nullptr);
  // The entry starts as in use so that the evict call below cannot finalize the statement about to
  // be lent.
  auto [it, inserted] = cache_.emplace(std::string(sql), Cached{stmt, true, {}});
  lru_.push_front(&it->first);
  it->second.lru = lru_.begin();
  // The view refers to the key stored in the cache, since the caller's text may be gone by the
  // time the statement returns.
  cache_by_stmt_.emplace(stmt, std::string_view(it->first));
  evict();
  return Statement(this, stmt, true);
}

void Connection::give_back(sqlite3_stmt *stmt) {
  // The reset ends the statement's run and lets go of its locks; clearing the bindings drops
  // pointers into the borrower's memory.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto by = cache_by_stmt_.find(stmt);
  if (by == cache_by_stmt_.end()) {
    sqlite3_finalize(stmt);  // evicted while borrowed
    return;
  }
  auto it = cache_.find(by->second);
  it->second.in_use = false;
  // Borrowed entries can hold the cache above its size, so a return is a chance to shrink it.
  evict();
}

// Walks from the least recently used end towards the newest, skipping borrowed entries. If too
// many are borrowed, the cache stays over its size for now.
void Connection::evict() {
  auto it = lru_.end();
  while (cache_.size() > kStatementCacheSize && it != lru_.begin()) {
    --it;
    auto entry = cache_.find(**it);
    if (entry->second.in_use) continue;
    sqlite3_finalize(entry->second.stmt);
    cache_by_stmt_.erase(entry->second.stmt);
    // The erase returns the older neighbour's position, so the next decrement reaches the next
    // newer entry. The cache entry goes last because the list and the reverse map both refer to
    // its key.
    it = lru_.erase(it);
    cache_.erase(entry);
  }
}

Status Connection::execute(const char *sql) {
  if (db_ == nullptr) return make_error("database connection is closed");
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return make_error(error_message());
  }
  return {};
}

// EMFILE means this process has used up its own descriptors; other causes are left to the caller's
// error.
void log_if_out_of_descriptors(sqlite3 *db, const std::filesystem::path &path) {
  if (db == nullptr || sqlite3_system_errno(db) != EMFILE) return;
  struct rlimit lim {};
  getrlimit(RLIMIT_NOFILE, &lim);
  QLOG_ERROR(kLogTarget, "store database {} cannot be opened: out of file descriptors (limit {})",
             path.string(), static_cast<unsigned long long>(lim.rlim_cur));
}

Result<Connection> configure_store_connection(const std::filesystem::path &path) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands out a handle even when opening fails, so ownership is taken before the
  // result is checked and every return closes it.
  Connection conn(db);
  auto fail = [&](std::string text) -> Error {
    log_if_out_of_descriptors(db, path);
    return make_error(std::move(text));
  };
  if (rc != SQLITE_OK) {
    return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(db, 5000);
  // The order matters: auto_vacuum can be enabled without a VACUUM only while the database is
  // empty, and switching to WAL writes to the file. The size limit is 64 MiB (64 * 1024 * 1024).
  for (const char *pragma :
       {"PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL",
        "PRAGMA synchronous = NORMAL", "PRAGMA journal_size_limit = 67108864"}) {
    if (auto st = conn.execute(pragma); !st.ok()) return fail(st.error());
  }
  return conn;
}

Result<std::int64_t> query_count(Connection &conn, std::string_view sql) {
  QUELT_TRY(stmt, conn.prepare(sql));
  QUELT_TRY(row, stmt.step());
  if (!row) return make_error("Query returned no rows");
  // Only the first column of the first row counts, and it must be an integer; a NULL, such as SUM
  // over no rows, is a type error.
  return stmt.column_int64(0);
}

}  // namespace quelt::store
