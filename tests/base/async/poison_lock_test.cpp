/*
 * Exercises two locks that become unusable when a holder fails: one guards a value, the other
 * stands alone. An exception that leaves the holder poisons the lock, and later attempts get an
 * error value instead of access. An error returned as a value, or an exception caught while the
 * lock is held, leaves it usable.
 */
#include "base/async/poison_lock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>

using quelt::async::PoisonLock;

namespace {

TEST(PoisonLock, HolderThatFailsBreaksTheLock) {
  PoisonLock<std::map<std::string, int>> table;
  ASSERT_TRUE(table.with([](auto &t) { t["a"] = 1; }).ok());

  // A task fails (throws) half-way through a change on another thread.
  std::thread failing([&] {
    // The exception passes through with() and must be caught here, since one leaving a thread
    // function ends the process.
    try {
      (void)table.with([](auto &t) {
        t["b"] = 2;
        throw std::runtime_error("failed inside");
      });
    } catch (const std::runtime_error &) {
    }
  });
  failing.join();

  EXPECT_TRUE(table.poisoned());
  auto r = table.with([](auto &t) { return t.size(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  auto g = table.lock();
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "poisoned lock: another task failed inside");
}

TEST(PoisonLock, ErrorsThatAreValuesDoNotPoison) {
  PoisonLock<int> n(0);
  auto r = n.with([](int &v) -> quelt::Result<int> {
    ++v;
    return quelt::Error{"not found"};
  });
  // The outer result tells that the lock was taken; the inner one carries the callback's own
  // error.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->ok());
  // An exception caught inside the holder does not poison either.
  {
    auto g = n.lock();
    ASSERT_TRUE(g.ok());
    try {
      throw std::runtime_error("handled");
    } catch (...) {
    }
  }
  EXPECT_FALSE(n.poisoned());
  // The increment made before the error was returned stays; nothing is rolled back.
  EXPECT_EQ(*n.with([](int &v) { return v; }), 1);
}

}  // namespace

namespace {

using quelt::async::PoisonMutex;

TEST(PoisonMutex, GuardMovesOwnershipAndFailingHolderPoisons) {
  PoisonMutex m;
  {
    auto first = m.lock();
    ASSERT_TRUE(first.ok());
    PoisonMutex::Guard moved = std::move(first).value();
    PoisonMutex::Guard target;
    target = std::move(moved);  // one owner; the lock is let go once, below
    target.release();
    target.release();
  }
  // The temporary guard goes at the end of this statement, so the lock() in the try block can
  // succeed.
  ASSERT_TRUE(m.lock().ok());  // not left held by the moved-from guards
  EXPECT_FALSE(m.poisoned());

  try {
    auto g = m.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(m.poisoned());
  auto again = m.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

}  // namespace
