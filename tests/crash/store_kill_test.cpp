// Store write batches survive a kill at any moment: after each SIGKILL of a process that commits
// batches in a loop, both databases pass the integrity check, every batch is whole or absent,
// and every batch that was reported done is there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>

#include "crash_versions.hpp"
#include "kill_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::crash_testing {
namespace {

// An own connection to a database file, as a new process opens it after the crash.
class Database {
 public:
  explicit Database(const std::filesystem::path &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
  ~Database() { sqlite3_close(db_); }

  // The first column of every row, as text.
  std::vector<std::string> column(const char *sql) {
    std::vector<std::string> out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3 *db_ = nullptr;
};

// Batch number -> how many of its rows a query found ("b<n>-<i>" ids).
std::map<std::uint64_t, std::size_t> rows_per_batch(const std::vector<std::string> &ids) {
  std::map<std::uint64_t, std::size_t> batches;
  for (const auto &id : ids) ++batches[std::stoull(id.substr(1, id.find('-') - 1))];
  return batches;
}

TEST(StoreKill, BatchesAreWholeOrAbsentAfterKills) {
  testing_support::TempDir tmp("store-kill");
  const auto folder = tmp.path() / "SQLite";
  auto random = seeded_random();
  std::set<std::uint64_t> reported;
  std::optional<std::int64_t> store_id;
  constexpr int kRuns = 50;
  for (int run = 0; run < kRuns; ++run) {
    // Batch numbers of each run start at their own thousand, so no two runs share one.
    const KillRun killed = kill_at_random(random, "store", folder, run * 1000ull);
    if (killed.first_line) store_id = std::stoll(killed.first_line->substr(6));
    if (killed.last_done)
      for (std::uint64_t n = run * 1000ull; n <= *killed.last_done; ++n) reported.insert(n);
    if (!store_id) continue;  // killed before the store was made

    const auto store_path = folder / ("quelt-store-" + std::to_string(*store_id) + ".db");
    for (const auto &path : {folder / "quelt-stores.db", store_path}) {
      Database db(path);
      EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"})
          << path << " after run " << run;
    }
    Database db(store_path);
    const auto entries = rows_per_batch(db.column("SELECT id FROM entries"));
    const auto content = rows_per_batch(db.column("SELECT content_hash FROM content"));
    EXPECT_EQ(entries, content) << "after run " << run;
    for (const auto &[n, count] : entries)
      EXPECT_EQ(count, kBatchEntries) << "batch " << n << " is torn after run " << run;
    for (std::uint64_t n : reported)
      EXPECT_TRUE(entries.contains(n)) << "batch " << n << " was reported done but is lost";
    const auto last = db.column("SELECT value FROM store_meta WHERE key = 'lastBatch'");
    if (!entries.empty()) {
      EXPECT_EQ(last, std::vector<std::string>{std::to_string(entries.rbegin()->first)})
          << "the batch's meta write does not match its entries after run " << run;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(store_id.has_value());
  EXPECT_FALSE(reported.empty());
}

}  // namespace
}  // namespace quelt::crash_testing
