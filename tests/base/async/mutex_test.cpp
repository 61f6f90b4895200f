#include "base/async/mutex.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <vector>

#include "base/async/race.hpp"
#include "base/async/runtime.hpp"

using namespace std::chrono_literals;
using quelt::async::Mutex;

namespace {

// Five tasks queue up behind a held lock one after another; releasing it grants them in the
// order they arrived, and an outsider cannot take the lock while any of them waits.
TEST(FifoMutex, GrantsInArrivalOrder) {
  asio::io_context io;
  Mutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto g = co_await m.lock();
          order.push_back(i);
          co_await quelt::async::sleep_for(1ms);  // hold it across a suspension
        },
        asio::detached);
    io.poll();  // task i is now queued
  }
  EXPECT_TRUE(order.empty());
  held->release();
  EXPECT_FALSE(m.try_lock()) << "a waiter owns the lock once it is released";
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(m.locked());
}

// Under contention from many worker threads every task gets the lock once, one at a time.
TEST(FifoMutex, ExcludesAcrossWorkerThreads) {
  quelt::async::Runtime rt({.workers = 4});
  Mutex m;
  int inside = 0, max_inside = 0, total = 0;
  std::vector<quelt::async::Task<void>> tasks;
  for (int i = 0; i < 32; ++i) {
    tasks.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      for (int k = 0; k < 10; ++k) {
        auto g = co_await m.lock();
        max_inside = std::max(max_inside, ++inside);
        co_await quelt::async::sleep_for(10us);
        ++total;
        --inside;
      }
    }));
  }
  for (auto &t : tasks) ASSERT_TRUE(t.wait().ok());
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 320);
}

// A lock wait that loses a race leaves the queue: the next release goes to the waiter behind
// it, and nothing stays locked.
TEST(FifoMutex, CancelledWaitLeavesTheQueue) {
  asio::io_context io;
  Mutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  bool timed_out = false, second_got_it = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await quelt::async::race(m.lock(), quelt::async::sleep_for(5ms));
        timed_out = r.index() == 1;
      },
      asio::detached);
  io.poll();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        second_got_it = static_cast<bool>(g);
      },
      asio::detached);
  // Until the first wait has lost its race, however slowly the loop gets to run.
  for (auto limit = std::chrono::steady_clock::now() + 60s;
       !timed_out && std::chrono::steady_clock::now() < limit;)
    io.run_one_for(100ms);
  ASSERT_TRUE(timed_out) << "the lock wait never lost its race to the 5 ms sleep";
  io.poll();
  EXPECT_FALSE(second_got_it);
  held->release();
  io.restart();
  io.run();
  EXPECT_TRUE(second_got_it);
  EXPECT_FALSE(m.locked());
}

}  // namespace
