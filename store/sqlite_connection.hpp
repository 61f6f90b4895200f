// A SQLite connection of the local stores with its prepared-statement cache, and the statement
// handle used to bind, step and read columns strictly (a column read as text must hold valid
// UTF-8 TEXT, as an integer an INTEGER, as bytes a BLOB).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace quelt::store {

class Connection;

// A prepared statement. One from the cache goes back to it (reset, bindings cleared) when the
// handle ends; an uncached one is finalized.
class Statement {
 public:
  Statement() = default;
  Statement(Statement &&other) noexcept;
  Statement &operator=(Statement &&other) noexcept;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement();

  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_double(int index, double value);
  // A zero-length range binds a zero-length BLOB, never NULL. The bytes are not copied: they must
  // outlive the statement's execution.
  Status bind_blob(int index, std::span<const std::uint8_t> bytes);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done (for statements whose rows are not read).
  Status run();

  Result<std::string_view> column_text(int index);
  Result<std::int64_t> column_int64(int index);
  Result<std::span<const std::uint8_t>> column_blob(int index);

  sqlite3_stmt *raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(Connection *owner, sqlite3_stmt *stmt, bool cached)
      : owner_(owner), stmt_(stmt), cached_(cached) {}
  Error error() const;
  void release();

  Connection *owner_ = nullptr;
  sqlite3_stmt *stmt_ = nullptr;
  bool cached_ = false;
};

class Connection {
 public:
  // Statements kept per connection. Sized above the number of distinct statements that one
  // store's mixed workload uses, so that steady use never recompiles.
  static constexpr std::size_t kStatementCacheSize = 64;

  Connection() = default;
  explicit Connection(sqlite3 *db) : db_(db) {}
  Connection(Connection &&other) noexcept;
  Connection &operator=(Connection &&other) noexcept;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() { close(); }

  bool is_open() const { return db_ != nullptr; }
  // Finalizes the cached statements and closes the connection.
  void close();

  // A statement from the cache, keyed by its SQL text; compiled on first use.
  Result<Statement> cached(std::string_view sql);
  // A statement compiled now and finalized after use.
  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements of SQL text directly.
  Status execute(const char *sql);

  // True when a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  // SQLite's message for the last failure on this connection.
  std::string error_message() const;
  sqlite3 *raw() const { return db_; }

 private:
  friend class Statement;
  struct Cached {
    sqlite3_stmt *stmt = nullptr;
    bool in_use = false;
    std::list<const std::string *>::iterator lru;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void give_back(sqlite3_stmt *stmt);
  void evict();

  sqlite3 *db_ = nullptr;
  std::unordered_map<std::string, Cached, Hash, std::equal_to<>> cache_;
  std::unordered_map<sqlite3_stmt *, std::string_view> cache_by_stmt_;
  std::list<const std::string *> lru_;  // most recently used first
};

// Opens a database file the way every store database and the registry are opened: read-write,
// create, URI names, no mutex; 5 s busy time-out from the start; then auto_vacuum INCREMENTAL,
// journal_mode WAL, synchronous NORMAL, journal_size_limit 64 MiB. A failure closes the
// connection and returns the failing step's text. A failure for lack of file descriptors is
// logged.
Result<Connection> configure_store_connection(const std::filesystem::path &path);

// Logs an error when the last failure on `db` was the process running out of file descriptors.
void log_if_out_of_descriptors(sqlite3 *db, const std::filesystem::path &path);

// Runs a statement without parameters and reads column 0 of its first row as an integer.
Result<std::int64_t> query_count(Connection &conn, std::string_view sql);

}  // namespace quelt::store
