/*
 * Checks that racing two awaitables yields the first to finish and cancels the other, and that
 * with_timeout turns a late operation into an error. The coroutines run on a worker pool while the
 * test thread waits for their results. The race tests limit that wait, so a loser that is never
 * cancelled shows up as a failed check and not as an endless wait.
 */
#include "base/async/race.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/channel.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"

using namespace std::chrono_literals;

namespace {

asio::awaitable<int> value_after(std::chrono::milliseconds d, int v) {
  co_await quelt::async::sleep_for(d);
  co_return v;
}

TEST(Race, FirstToFinishWins) {
  quelt::async::Runtime rt({.workers = 2});
  auto fast_first = rt.spawn([]() -> asio::awaitable<std::size_t> {
    // The loser would sleep for 600 s, longer than the 120 s wait below, so the race must cancel
    // it to finish in time.
    auto r = co_await quelt::async::race(value_after(1ms, 7), value_after(600s, 8));
    co_return r.index() == 0 && std::get<0>(r) == 7 ? 0 : 1;
  });
  auto done = fast_first.wait_for(120s);
  ASSERT_TRUE(done.has_value()) << "the loser was not cancelled";
  EXPECT_EQ(done->value(), 0u);
}

// Both sides wait on one watch; the change that ends one wakes the other too, which waits
// again on another thread of the pool just as the winner cancels it. The cancel must not be
// lost, however the threads interleave.
TEST(Race, TheLoserWaitingAgainIsCancelledOnAPool) {
  quelt::async::Runtime rt({.workers = 4});
  for (int round = 0; round < 2000; ++round) {
    auto watch = std::make_shared<quelt::async::Watch<int>>(0);
    auto raced = rt.spawn([watch]() -> asio::awaitable<std::size_t> {
      auto r = co_await quelt::async::race(watch->wait_for_value([](int v) { return v == 1; }),
                                           watch->wait_for_value([](int v) { return v == 2; }));
      co_return r.index();
    });
    // Nothing sets the value to 2, so the second wait can end only by cancellation.
    watch->set(1);
    auto done = raced.wait_for(60s);
    ASSERT_TRUE(done.has_value()) << "round " << round << ": the losing wait was never cancelled";
    EXPECT_EQ(done->value(), 0u);
  }
}

TEST(Race, TimeoutAgainstAnOperation) {
  quelt::async::Runtime rt({.workers = 2});
  auto ch = std::make_shared<quelt::async::Channel<int>>(1);
  auto timed_out = rt.spawn([ch]() -> asio::awaitable<std::string> {
    auto r = co_await quelt::async::with_timeout(ch->recv(), 5ms, "receive");
    co_return r.ok() ? "value" : r.error();
  });
  EXPECT_EQ(timed_out.wait().value(), "receive timed out");

  // The receive that timed out must have left the channel, or it could take this 5 from the next
  // one.
  ASSERT_EQ(ch->try_send(5), quelt::async::SendStatus::Sent);
  auto in_time = rt.spawn([ch]() -> asio::awaitable<int> {
    auto r = co_await quelt::async::with_timeout(ch->recv(), 1s);
    // The outer result tells of the timeout, the inner optional of the receive; -1 covers a
    // failure of either.
    co_return r.ok() && r->has_value() ? **r : -1;
  });
  EXPECT_EQ(in_time.wait().value(), 5);
}

}  // namespace
