#include "base/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/async/race.hpp"
#include "base/async/sleep.hpp"
#include "base/async/watch.hpp"
#include "tests/support/eventually.hpp"

using namespace std::chrono_literals;
using quelt::async::Runtime;

namespace {

asio::awaitable<int> add_later(int a, int b) {
  co_await quelt::async::sleep_for(5ms);
  co_return a + b;
}

asio::awaitable<int> fails() {
  co_await quelt::async::sleep_for(1ms);
  throw std::runtime_error("boom");
}

// A task suspended on a wait that nothing ends (directly, or inside a race) goes with its
// runtime: the coroutine frames are destroyed and free what they hold, here the very watch
// they wait on.
TEST(Runtime, WaitsThatNeverEndGoWithTheRuntime) {
  std::weak_ptr<quelt::async::Watch<int>> plain, raced;
  {
    Runtime rt({.workers = 2});
    auto queued = std::make_shared<std::atomic<int>>(0);
    auto watch = std::make_shared<quelt::async::Watch<int>>(0);
    plain = watch;
    // The predicates are named: GCC 12 destroys a lambda temporary of a co_await expression
    // twice when the suspended coroutine is destroyed.
    rt.spawn([watch, queued]() -> asio::awaitable<void> {
      auto one = [queued](int v) {
        ++*queued;
        return v == 1;
      };
      co_await watch->wait_for_value(one);
    });
    watch = std::make_shared<quelt::async::Watch<int>>(0);
    raced = watch;
    rt.spawn([watch, queued]() -> asio::awaitable<void> {
      auto one = [queued](int v) {
        ++*queued;
        return v == 1;
      };
      co_await quelt::async::race(watch->wait_for_value(one), watch->changed(100));
    });
    watch.reset();
    quelt::testing_support::eventually([&] { return *queued >= 2; }, 60s, 1ms);
    ASSERT_EQ(*queued, 2) << "the tasks never began to wait";
    EXPECT_FALSE(plain.expired());
    EXPECT_FALSE(raced.expired());
  }
  EXPECT_TRUE(plain.expired()) << "the waiting coroutine outlived its runtime";
  EXPECT_TRUE(raced.expired()) << "the racing coroutine outlived its runtime";
}

TEST(Runtime, PlainThreadWaitsForTaskResults) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  auto sum = rt.spawn(add_later(2, 3));
  auto blocking = rt.spawn_blocking([] { return std::this_thread::get_id(); });
  auto failed = rt.spawn(fails());

  auto r = sum.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  auto id = blocking.wait();
  ASSERT_TRUE(id.ok());
  EXPECT_NE(*id, std::this_thread::get_id());
  auto f = failed.wait();
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "task failed: boom");
  // The result is taken once.
  EXPECT_EQ(sum.wait().error(), "task result already taken");
}

TEST(Runtime, CoroutineJoinsAnotherTask) {
  Runtime rt({.workers = 2});
  auto inner = rt.spawn(add_later(20, 22));
  auto outer = rt.spawn([](quelt::async::Task<int> t) -> asio::awaitable<int> {
    auto r = co_await t.join();
    co_return r.ok() ? *r : -1;
  }(inner));
  auto r = outer.wait_for(5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value(), 42);
}

TEST(Runtime, PostRunsOnTheLoopThreadUntilStopped) {
  Runtime rt({.workers = 2});
  std::atomic<bool> on_loop{false};
  std::thread::id loop_id;
  // Posted from a worker before the loop runs; it runs once the loop runs.
  auto posted = rt.spawn_blocking([&] {
    rt.post([&] {
      on_loop = rt.in_loop_thread();
      rt.stop_loop();
    });
  });
  ASSERT_TRUE(posted.wait().ok());
  std::thread loop([&] {
    loop_id = std::this_thread::get_id();
    rt.run_loop();
  });
  loop.join();
  EXPECT_TRUE(on_loop);
  EXPECT_TRUE(rt.loop_stopped());
  rt.run_loop();  // returns at once once stopped
}

TEST(Runtime, ProcessWideRuntimeIsOneInstance) {
  EXPECT_EQ(&quelt::async::runtime(), &quelt::async::runtime());
  auto r = quelt::async::runtime().spawn(add_later(1, 1)).wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2);
}

}  // namespace
