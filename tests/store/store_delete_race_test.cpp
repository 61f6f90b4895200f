// Deleting a store while other calls write to it: nothing that is reported as done may be lost,
// and no call may reach the store once its deletion has returned.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/log_setup.hpp"
#include "store/open_file_limit.hpp"
#include "store/store_db.hpp"
#include "store_fixture.hpp"

namespace quelt::store::testing {
namespace {

using DeleteRaceTest = StoreTest;

// A handle taken before the deletion can still be dereferenced, but lock_store refuses it. A new
// request fails earlier, when the registry looks up the id, and so gets a different message.
TEST_F(DeleteRaceTest, HandleHeldAcrossDeletionFails) {
  std::int64_t id = open_store();
  auto held = open_store_db(*registry_, id);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(delete_store(*registry_, {id}).ok());
  auto guard = lock_store(**held);
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.error(), "store " + std::to_string(id) + " was deleted");
  EXPECT_EQ(err(op(id, "countEntries")), "store " + std::to_string(id) + " is not registered");
  EXPECT_FALSE(std::filesystem::exists(folder() / ("quelt-store-" + std::to_string(id) + ".db")));
}

// The count returned is that of the ids passed in: {id, id + 100} gives 2, though the first was
// already deleted and the second was never opened.
TEST_F(DeleteRaceTest, DeleteEmptyListAndMissingFiles) {
  EXPECT_EQ(delete_store(*registry_, {}).value(), 0u);
  std::int64_t id = open_store();
  ASSERT_TRUE(delete_store(*registry_, {id}).ok());
  // The row is gone even though the files were already gone; the id still counts.
  EXPECT_EQ(delete_store(*registry_, {id, id + 100}).value(), 2u);
}

// Writers record each write reported as done while the main thread deletes whatever store is
// registered. Afterwards every recorded write must be found in a live store or have begun before
// the deletion of its store returned.
TEST_F(DeleteRaceTest, DeleteRacingWritesLosesNothingReportedDone) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  struct Done {
    std::int64_t store;
    std::string entry;
    std::uint64_t started;  // sequence number taken before the call began
  };
  struct Round {
    std::vector<std::int64_t> ids;
    std::uint64_t ended;  // sequence number taken after the deletion returned
  };
  // One counter orders events across threads. A write that took 7 may be lost to a deletion that
  // took 9 on return; a write that took 10 and was still reported done on that store is an error.
  std::atomic<std::uint64_t> seq{0};
  std::atomic<bool> stop{false};
  // Guards `done`, `rounds` and `unexpected` while the writers run.
  std::mutex mu;
  std::vector<Done> done;
  std::vector<Round> rounds;
  std::vector<std::string> unexpected;
  const Json open_header = {{"op", "open"}, {"scope", "s"}, {"dbId", "d"}, {"kind", "k"}};

  auto writer = [&](int t) {
    std::int64_t store = -1;
    // `n` also grows on failed attempts, so a thread never reuses an entry name and hasEntry later
    // finds exactly the write that was recorded.
    for (int n = 0; !stop.load(); ++n) {
      if (store < 0) {
        auto opened = call(registry_, open_header);
        if (!opened.ok()) {
          // The store found or registered may be deleted before "open" has opened it.
          if (opened.error().find(" is not registered") == std::string::npos) {
            std::lock_guard lock(mu);
            unexpected.push_back("open: " + opened.error());
          }
          continue;
        }
        store = opened->header.get<std::int64_t>();
      }
      Bytes payload;
      std::string entry = "w" + std::to_string(t) + "-" + std::to_string(n);
      Json header = op(store, "write", {{"writes", {insert_entry(payload, entry, entry, entry)}}});
      // Must be taken before the call. Taken afterwards, a write that finished just before the
      // deletion could get the higher number and fail the test wrongly.
      std::uint64_t started = seq.fetch_add(1);
      auto r = call(registry_, header, payload);
      // Locked only once the call has returned; holding it earlier would run the writes one at a
      // time and remove the race.
      std::lock_guard lock(mu);
      if (r.ok()) {
        done.push_back({store, entry, started});
      } else {
        std::string s = std::to_string(store);
        // Both refusals are expected: the id was gone at lookup, or the handle was found and the
        // store deleted before it was locked.
        if (r.error() != "store " + s + " is not registered" &&
            r.error() != "store " + s + " was deleted") {
          unexpected.push_back(r.error());
        }
        store = -1;  // the page opens its store again
      }
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) threads.emplace_back(writer, t);
  for (int r = 0; r < kRounds; ++r) {
    // Waits of 2 to 6 ms make the deletions land at different points of the writers' work.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + r % 5));
    auto ids = registry_store_ids(*registry_, "s", std::nullopt);
    ASSERT_TRUE(ids.ok()) << ids.error();
    auto n = delete_store(*registry_, *ids);
    ASSERT_TRUE(n.ok()) << n.error();
    std::lock_guard lock(mu);
    rounds.push_back({*ids, seq.fetch_add(1)});
  }
  // Gives the writers time to open a store after the last deletion, so that some writes can be
  // checked in a live one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  // After the joins the vectors are read without `mu`.
  for (auto &t : threads) t.join();

  // The message is built only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  ASSERT_FALSE(done.empty());

  // A restart: what the registry and the files say now.
  auto restarted = new_store_registry(folder());
  auto live = registry_store_ids(*restarted, "s", std::nullopt);
  ASSERT_TRUE(live.ok());
  // All writers open the same scope, dbId and kind, so at most one registration can remain.
  ASSERT_LE(live->size(), 1u);
  std::set<std::int64_t> live_ids(live->begin(), live->end());

  std::size_t checked_live = 0;
  for (const Done &d : done) {
    if (live_ids.count(d.store)) {
      auto has = call(restarted, op(d.store, "hasEntry", {{"id", d.entry}}));
      ASSERT_TRUE(has.ok()) << has.error();
      EXPECT_EQ(has->header, true) << "lost " << d.entry << " in store " << d.store;
      ++checked_live;
      continue;
    }
    // A deleted store: the write must have begun before its deletion returned.
    const Round *deleting = nullptr;
    // Takes the earliest round that lists the store, whose `ended` is the strictest bound.
    for (const Round &r : rounds) {
      if (std::find(r.ids.begin(), r.ids.end(), d.store) != r.ids.end()) {
        deleting = &r;
        break;
      }
    }
    ASSERT_NE(deleting, nullptr) << "store " << d.store << " vanished without a deletion";
    EXPECT_LT(d.started, deleting->ended)
        << d.entry << " was reported done on store " << d.store << " after it was deleted";
  }

  // No store file outlives its registration.
  for (const auto &file : std::filesystem::directory_iterator(folder())) {
    std::string name = file.path().filename().string();
    if (name.rfind("quelt-store-", 0) != 0) continue;
    // The prefix is 12 characters long and stoll stops at the first non-digit, so
    // "quelt-store-7.db" gives 7, as would a name with a further suffix.
    std::int64_t id = std::stoll(name.substr(12));
    EXPECT_TRUE(live_ids.count(id)) << "orphaned file " << name;
  }
  (void)checked_live;
}

}  // namespace
}  // namespace quelt::store::testing

namespace quelt::store::testing {
namespace {

// The guard is destroyed while the exception unwinds, and that is what poisons the lock; a guard
// released normally would leave it usable.
TEST_F(DeleteRaceTest, LockBrokenByAFailedHolderStaysPoisoned) {
  std::int64_t id = open_store();
  auto db = open_store_db(*registry_, id).value();
  try {
    auto guard = db->lock.lock();
    throw std::runtime_error("fault inside the store");
  } catch (const std::runtime_error &) {
  }
  // The second pass shows that reporting the error does not clear it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(err(op(id, "countEntries")), "poisoned lock: another task failed inside");
  }
  EXPECT_EQ(err({{"op", "reset"}}), "poisoned lock: another task failed inside");
  // Other stores are not affected.
  std::int64_t other = open_store("s", "other", "k");
  EXPECT_EQ(ok(op(other, "countEntries")).header, 0);
}

TEST(OpenFileLimit, RaisesTheSoftLimitTowardTheHardLimit) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lowered = before;
  // Only the soft limit is lowered, so the hard limit still leaves room to raise it again.
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::uint64_t now = raise_open_file_limit();
  struct rlimit after {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(now, after.rlim_cur);
  EXPECT_GT(after.rlim_cur, 64u);
  // The limit applies to the whole process, so later tests would inherit the change.
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace quelt::store::testing

namespace quelt::store::testing {
namespace {

TEST_F(DeleteRaceTest, RunningOutOfDescriptorsIsLogged) {
  open_store("s", "first", "k");  // the registry is open before the limit drops
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lowered = before;
  // Descriptors already open stay open; only new ones are refused once 48 is reached.
  lowered.rlim_cur = 48;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  log::LogCapture capture;
  std::string failure;
  // Each dbId is another store with files of its own, so descriptors run out after some number of
  // opens.
  for (int i = 0; i < 40 && failure.empty(); ++i) {
    auto r = send({{"op", "open"}, {"scope", "s"}, {"dbId", std::to_string(i)}, {"kind", "k"}});
    if (!r.ok()) failure = r.error();
  }
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the low
  // limit to later tests.
  setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_FALSE(failure.empty()) << "every store opened under a limit of 48 descriptors";
  EXPECT_NE(capture.text().find("out of file descriptors (limit 48)"), std::string::npos)
      << failure << "\n"
      << capture.text();
}

}  // namespace
}  // namespace quelt::store::testing
