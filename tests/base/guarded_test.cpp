/*
 * Checks Guarded, which hands out its value through a handle that keeps the lock while it lives,
 * and the rank order in which such locks are taken. The first tests cover contention, shared
 * readers and waiting on a condition variable; the rest build locks with chosen ranks and take
 * them in and out of order. A lock must rank above the highest one still held, and
 * held_ranks.count is read to see that releases, in whatever order, bring the count back down.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async/poison_lock.hpp"

using quelt::Guarded;
using quelt::LockRank;

namespace {

using namespace std::chrono_literals;

TEST(Guarded, ChangesFromManyThreadsAreNotLost) {
  Guarded<std::map<std::string, int>> table(LockRank::kAppSlot);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The temporary handle lives to the end of the statement, so lookup and increment share one
      // lock. Eight threads adding 2000 each give 16000; splitting the two steps over separate
      // locks could lose increments.
      for (int i = 0; i < 2000; ++i) ++(*table.lock())["n"];
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(table.with([](const auto &m) { return m.at("n"); }), 16000);
}

TEST(Guarded, ReadersShareTheLockAndAWriterWaitsForThem) {
  Guarded<int, std::shared_mutex> value(LockRank::kActiveWeb, 1);
  auto first = value.lock_shared();
  std::atomic<bool> second_read{false};
  std::atomic<bool> written{false};
  std::thread reader([&] {
    auto held = value.lock_shared();  // does not wait for `first`
    second_read = *held == 1;
  });
  // `first` is still held here, so this join would hang if shared holders kept each other out.
  reader.join();
  EXPECT_TRUE(second_read);
  std::thread writer([&] {
    *value.lock() = 2;
    // The handle above is destroyed at its semicolon, so true means the write lock was both
    // obtained and released.
    written = true;
  });
  std::this_thread::sleep_for(50ms);  // the writer cannot finish while `first` is held
  EXPECT_FALSE(written);
  { auto drop = std::move(first); }
  // Moving `first` into a scoped local released the shared lock at the closing brace; otherwise
  // this join would hang.
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(*value.lock_shared(), 2);
}

TEST(Guarded, WaitLetsGoOfTheLockUntilTheValueIsReady) {
  Guarded<int> value(LockRank::kAppSlot, 0);
  std::condition_variable changed;
  std::thread setter([&] {
    *value.lock() = 7;
    changed.notify_all();
  });
  {
    auto held = value.lock();
    // If the setter ran first, the value is already 7 and its missed notification does no harm.
    // The 60s only bounds a failing run.
    ASSERT_TRUE(held.wait_for(changed, 60s, [](int v) { return v == 7; }))
        << "the setter's change did not arrive";
  }
  setter.join();
  auto held = value.lock();
  // The value stays 7, so this times out with false, and the handle is still usable for the wait
  // that follows.
  EXPECT_FALSE(held.wait_for(changed, 1ms, [](int v) { return v == 8; }));
  held.wait(changed, [](int v) { return v == 7; });  // ready at once: no notification needed
  EXPECT_EQ(*held, 7);
}

TEST(LockOrder, LocksTakenInRankOrderAndReleasedInAnyOrder) {
  Guarded<int> outer(LockRank::kWebBuild), inner(LockRank::kAgentBridge);
  Guarded<int> last(LockRank::kLog);
  {
    auto a = outer.lock();
    auto b = inner.lock();
    { auto drop = std::move(a); }  // the outer one goes first
    auto c = last.lock();
  }
  // Nothing is still counted as held: the lowest rank may be taken again.
  if (quelt::lock_order::kChecked) {
    EXPECT_EQ(quelt::lock_order::held_ranks.count, 0u);
  }
  auto again = outer.lock();
  if (quelt::lock_order::kChecked) {
    EXPECT_EQ(quelt::lock_order::held_ranks.count, 1u);
  }
}

TEST(LockOrderDeathTest, ALockNotAboveTheHighestHeldEndsTheProgram) {
  // Without the check the cases below would simply take their locks and return, and every death
  // expectation would fail.
  if (!quelt::lock_order::kChecked) GTEST_SKIP() << "the order is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"lower rank under a higher one",
       [] {
         Guarded<int> low(LockRank::kWebBuild), high(LockRank::kLog);
         auto h = high.lock();
         auto l = low.lock();
       }},
      {"a second lock of the same rank",
       [] {
         // The ranks are equal, so the new one is not above the highest held, even though the
         // locks are distinct.
         Guarded<int> one(LockRank::kShellUpdateField), two(LockRank::kShellUpdateField);
         auto a = one.lock();
         auto b = two.lock();
       }},
      {"lower rank under a higher one still held after others went",
       [] {
         Guarded<int> low(LockRank::kWebBuild), mid(LockRank::kAppSlot), high(LockRank::kLog);
         auto m = mid.lock();
         { auto h = high.lock(); }
         // Dropping `high` leaves kAppSlot as the highest held, which is still above kWebBuild.
         auto l = low.lock();
       }},
      {"a poisoning lock with a rank takes part",
       [] {
         quelt::async::PoisonLock<int> low(LockRank::kWebBuild);
         Guarded<int> high(LockRank::kLog);
         auto h = high.lock();
         auto l = low.lock();
       }},
  };
  for (const auto &c : cases)
    EXPECT_DEATH(c.run(), "lock order broken: a lock taken out of order") << c.name;
}

TEST(LockOrder, AnUnrankedPoisonMutexIsNotCounted) {
  quelt::async::PoisonMutex unranked;
  Guarded<int> high(LockRank::kLog);
  auto h = high.lock();
  auto held = unranked.lock();
  ASSERT_TRUE(held.ok());
  if (quelt::lock_order::kChecked) {
    EXPECT_EQ(quelt::lock_order::held_ranks.count, 1u);
  }
  Guarded<int> low(LockRank::kWebBuild);
  // Giving up the unranked lock must leave the count alone: it stands at 1 for kLog, and dropping
  // `h` brings it to 0.
  std::move(held).value().release();
  { auto drop = std::move(h); }
  if (quelt::lock_order::kChecked) {
    EXPECT_EQ(quelt::lock_order::held_ranks.count, 0u);
  }
  auto l = low.lock();
}

}  // namespace
