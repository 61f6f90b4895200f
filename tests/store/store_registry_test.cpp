/*
 * Drives a store registry through JSON operations and checks the replies, the exact error texts
 * and the files left on disk. An "open" call turns a scope, dbId and kind into a numeric id, and
 * later calls such as countEntries pass that id, so a store has to be opened before it can be
 * used. The folder holds quelt-stores.db plus one quelt-store-<id>.db per store. Some tests build
 * a second registry on the same folder, which shows what is kept on disk rather than in memory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "store/sqlite_connection.hpp"
#include "store_fixture.hpp"

namespace quelt::store::testing {
namespace {

using RegistryTest = StoreTest;

TEST_F(RegistryTest, NewRegistryTouchesNothing) {
  auto reg = new_store_registry(tmp_.path() / "a" / "b");
  // Looks at the parent "a", not "a/b", so creating even part of the path fails the test.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "a"));
}

TEST_F(RegistryTest, UnregisteredStoreCreatesNoFile) {
  EXPECT_EQ(err(op(7, "countEntries")), "store 7 is not registered");
  // A negative id is still an integer, so it gets the unregistered error and not "missing store".
  // Its file name would carry two dashes.
  EXPECT_EQ(err(op(-1, "countEntries")), "store -1 is not registered");
  EXPECT_FALSE(std::filesystem::exists(folder() / "quelt-store-7.db"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "quelt-store--1.db"));
}

TEST_F(RegistryTest, TripleGivesStableIdAndIdsAreNeverReused) {
  std::int64_t a = open_store("s", "d", "k");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(open_store("s", "d", "k"), a);
  // Any member differing, even only in case or being empty, is another store.
  std::int64_t b = open_store("s", "D", "k");
  std::int64_t c = open_store("", "", "");
  EXPECT_NE(b, a);
  EXPECT_NE(c, b);
  EXPECT_TRUE(std::filesystem::exists(folder() / ("quelt-store-" + std::to_string(c) + ".db")));

  Json del = {{"op", "deleteStores"}, {"scope", "s"}};
  // Two stores have scope "s": dbId "d" and dbId "D". The third has an empty scope and stays
  // registered.
  EXPECT_EQ(ok(del).header, 2);
  EXPECT_FALSE(std::filesystem::exists(folder() / ("quelt-store-" + std::to_string(a) + ".db")));
  std::int64_t again = open_store("s", "d", "k");
  // Store a had id 1, which is free after the delete. The same triple must still get a number
  // above c, so an old id can't come to mean a new store.
  EXPECT_GT(again, c);
  EXPECT_EQ(err(op(a, "countEntries")), "store " + std::to_string(a) + " is not registered");

  // A fresh registry on the same folder (a restart) keeps the numbering.
  auto restarted = new_store_registry(folder());
  auto id = call(restarted, {{"op", "open"}, {"scope", "s"}, {"dbId", "d"}, {"kind", "k"}});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->header, again);
}

TEST_F(RegistryTest, NewDatabasesUseWalAndIncrementalVacuum) {
  std::int64_t id = open_store();
  for (std::string file :
       {std::string("quelt-stores.db"), "quelt-store-" + std::to_string(id) + ".db"}) {
    auto conn = configure_store_connection(folder() / file);
    ASSERT_TRUE(conn.ok()) << conn.error();
    // SQLite answers 2 for incremental auto-vacuum. It can't go from none to incremental once
    // tables exist without a full VACUUM, so the mode has to be set when the file is created.
    EXPECT_EQ(query_count(*conn, "PRAGMA auto_vacuum").value(), 2) << file;
    auto mode = conn->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.ok());
    ASSERT_TRUE(mode->step().value());
    EXPECT_EQ(mode->column_text(0).value(), "wal") << file;
  }
}

TEST_F(RegistryTest, ArgumentErrors) {
  // A value of the wrong type is reported like an absent one: op 5, dbId 5, store 3.0 and store
  // "3" all give "missing". The unknown op "nosuch" also reports the store, so that check comes
  // before the op name is rejected. The last number is one above the int64 maximum and must not
  // wrap to a negative id.
  struct Case {
    Json header;
    std::string error;
  } cases[] = {
      {Json::object(), "store call: missing op"},
      {{{"op", 5}}, "store call: missing op"},
      {Json::array({"open"}), "store call: missing op"},
      {{{"op", "open"}, {"scope", "s"}, {"dbId", "d"}}, "store call: missing kind"},
      {{{"op", "open"}, {"scope", "s"}, {"dbId", 5}, {"kind", "k"}}, "store call: missing dbId"},
      {{{"op", "deleteStores"}}, "store call: missing scope"},
      {{{"op", "countEntries"}}, "store call: missing store"},
      {{{"op", "nosuch"}}, "store call: missing store"},
      {{{"op", "countEntries"}, {"store", 3.0}}, "store call: missing store"},
      {{{"op", "countEntries"}, {"store", "3"}}, "store call: missing store"},
      {Json::parse(R"({"op":"countEntries","store":9223372036854775808})"),
       "store call: missing store"},
  };
  for (const Case &c : cases) EXPECT_EQ(err(c.header), c.error) << c.header.dump();
  // A failed open registered nothing.
  EXPECT_EQ(ok({{"op", "list"}}).header, Json::array());
}

TEST_F(RegistryTest, ListReportsSizesAndCreatesTheRegistry) {
  EXPECT_EQ(ok({{"op", "list"}}).header, Json::array());
  EXPECT_TRUE(std::filesystem::exists(folder() / "quelt-stores.db"));

  std::int64_t a = open_store("s1", "d1", "k1");
  std::int64_t b = open_store("s2", "d2", "k2");
  // Drop store b from memory and disk: it is still listed, with 0 bytes.
  ASSERT_TRUE(call(registry_, {{"op", "reset"}}).ok());
  auto fresh = new_store_registry(folder());
  std::string bpath = (folder() / ("quelt-store-" + std::to_string(b) + ".db")).string();
  // A database in WAL mode can have -wal and -shm files beside it, so all three go. Removing a
  // file that doesn't exist returns false and does not throw.
  for (const char *s : {"", "-wal", "-shm"}) std::filesystem::remove(bpath + s);
  auto list = call(fresh, {{"op", "list"}});
  ASSERT_TRUE(list.ok());
  // Rows are read by position below, so the store opened first must also be listed first.
  ASSERT_EQ(list->header.size(), 2u);
  EXPECT_EQ(list->header[0]["scope"], "s1");
  EXPECT_EQ(list->header[0]["dbId"], "d1");
  EXPECT_EQ(list->header[0]["kind"], "k1");
  EXPECT_GT(list->header[0]["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(list->header[1]["bytes"], 0);
  // The search text includes both quotes, so the key "dbId" doesn't match it.
  EXPECT_EQ(list->header[0].dump().find("\"id\""), std::string::npos);
  (void)a;

  // A registered store whose files are gone opens as a new empty database.
  auto count = call(fresh, op(b, "countEntries"));
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count->header, 0);
}

TEST_F(RegistryTest, UncreatableFolderFailsUntilItCanBeCreated) {
  // A plain file where the store folder's parent should be.
  auto blocker = tmp_.path() / "blocked";
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // registry is used.
  std::ofstream(blocker) << "x";
  auto reg = new_store_registry(blocker / "SQLite");
  // The second round checks that a repeated call fails again with a message, rather than
  // succeeding on half-built state.
  for (int i = 0; i < 2; ++i) {
    auto r = call(reg, {{"op", "list"}});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  // The same registry object must recover once the path is free, so an earlier failure may not be
  // remembered.
  std::filesystem::remove(blocker);
  auto r = call(reg, {{"op", "list"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::filesystem::exists(blocker / "SQLite" / "quelt-stores.db"));
}

TEST_F(RegistryTest, DeleteStoresByScopeAndDbId) {
  open_store("s", "d1", "k1");
  open_store("s", "d1", "k2");
  std::int64_t other = open_store("s", "d2", "k1");
  open_store("t", "d1", "k1");
  EXPECT_EQ(ok({{"op", "deleteStores"}, {"scope", "nobody"}}).header, 0);
  // Of four stores, this removes both kinds under s/d1. That leaves s/d2, taken by the empty dbId
  // call, and t/d1, which is the 1 that deleteAll counts.
  EXPECT_EQ(ok({{"op", "deleteStores"}, {"scope", "s"}, {"dbId", "d1"}}).header, 2);
  EXPECT_TRUE(ok(op(other, "countEntries")).header == 0);
  // An empty dbId means every store of the scope.
  EXPECT_EQ(ok({{"op", "deleteStores"}, {"scope", "s"}, {"dbId", ""}}).header, 1);
  EXPECT_EQ(ok({{"op", "deleteAll"}}).header, 1);
  EXPECT_EQ(ok({{"op", "list"}}).header, Json::array());
  EXPECT_EQ(ok({{"op", "deleteAll"}}).header, 0);
}

TEST_F(RegistryTest, SecondOpenReturnsTheCachedStore) {
  std::int64_t id = open_store();
  auto first = open_store_db(*registry_, id);
  auto second = open_store_db(*registry_, id);
  ASSERT_TRUE(first.ok() && second.ok());
  // Compares the pointers themselves, so two separate objects over the same file would fail.
  EXPECT_EQ(first->get(), second->get());
}

}  // namespace
}  // namespace quelt::store::testing
