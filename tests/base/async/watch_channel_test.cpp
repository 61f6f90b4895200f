/*
 * Drives a versioned value holder and a bounded queue through waits that succeed, time out or end
 * on close. Tests on a bare io_context step a coroutine by hand: poll() runs it up to its next
 * suspension, so the checks in between see a known state. Tests on a Runtime hand the coroutines
 * to worker threads instead, and the test thread blocks in wait() for their results, so those
 * checks must hold for every interleaving.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "base/async/channel.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"

using namespace std::chrono_literals;
using quelt::async::Channel;
using quelt::async::SendStatus;
using quelt::async::Watch;

namespace {

// The waiter names the version it already has, and only a newer one ends its wait.
TEST(Watch, WaitersSeeNewerVersionsOnly) {
  asio::io_context io;
  Watch<std::string> w("start");
  std::vector<std::string> seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto now = w.get();
        for (int i = 0; i < 2; ++i) {
          auto next = co_await w.changed(now.version);
          if (!next) co_return;
          seen.push_back(next->value);
          // Carries the version forward. Asking again with the old one would be answered at once
          // by the value already seen.
          now = *next;
        }
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(seen.empty());
  w.set("one");
  // Lets the waiter take "one" before it is replaced. With both sets ahead of this poll it could
  // find only "two".
  io.poll();
  w.set("two");
  io.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(w.get().version, 2u);
}

TEST(Watch, WaitForValueAndTimeout) {
  quelt::async::Runtime rt({.workers = 2});
  auto w = std::make_shared<Watch<int>>(0);
  auto reached = rt.spawn([w]() -> asio::awaitable<int> {
    // The task may start before, between or after the three sets. Only the last value, 3, meets
    // the predicate, so the answer is the same each time.
    auto v = co_await w->wait_for_value([](int v) { return v >= 3; });
    co_return v.value_or(-1);
  });
  auto idle = rt.spawn([w]() -> asio::awaitable<bool> {
    // Three sets cannot bring the version up by 100, so only the 10 ms limit can end this wait,
    // whichever version get() returns.
    auto v = co_await w->changed_for(w->get().version + 100, 10ms);
    co_return v.has_value();
  });
  for (int i = 1; i <= 3; ++i) w->set(i);
  EXPECT_EQ(reached.wait().value(), 3);
  EXPECT_FALSE(idle.wait().value()) << "no version that new arrives, so the wait times out";
}

TEST(Channel, BoundedSendWaitsForRoom) {
  asio::io_context io;
  Channel<int> ch(2);
  std::vector<SendStatus> sent;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 1; i <= 3; ++i) sent.push_back(co_await ch.send(i));
      },
      asio::detached);
  io.poll();
  EXPECT_EQ(sent.size(), 2u) << "the third send waits while the channel is full";
  EXPECT_EQ(ch.try_send(9), SendStatus::Full);
  EXPECT_EQ(ch.try_recv(), 1);
  // The receive made room, but the suspended send of 3 finishes only when the loop runs again.
  io.poll();
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(ch.try_recv(), 2);
  EXPECT_EQ(ch.try_recv(), 3);
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(Channel, CloseDrainsThenEnds) {
  asio::io_context io;
  Channel<int> ch(4);
  std::vector<int> got;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto v = co_await ch.recv()) got.push_back(*v);
        ended = true;
      },
      asio::detached);
  // Suspends the receiver on the empty channel. Both values and the close then happen before it
  // runs again.
  io.poll();
  ASSERT_EQ(ch.try_send(1), SendStatus::Sent);
  ASSERT_EQ(ch.try_send(2), SendStatus::Sent);
  ch.close();
  EXPECT_EQ(ch.try_send(3), SendStatus::Closed);
  io.run();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ended);
}

// A receive that times out takes nothing: the value sent afterwards goes to the next receive.
TEST(Channel, TimedOutReceiveLosesNothing) {
  quelt::async::Runtime rt({.workers = 2});
  auto ch = std::make_shared<Channel<std::string>>(1);
  auto first = rt.spawn(
      [ch]() -> asio::awaitable<bool> { co_return (co_await ch->recv_for(5ms)).has_value(); });
  EXPECT_FALSE(first.wait().value());
  // Had the timed-out receive stayed registered, it could swallow this value and the second task
  // would answer "lost".
  ASSERT_EQ(ch->try_send("kept"), SendStatus::Sent);
  auto second = rt.spawn([ch]() -> asio::awaitable<std::string> {
    co_return (co_await ch->recv_for(1s)).value_or("lost");
  });
  EXPECT_EQ(second.wait().value(), "kept");
}

// Many producers and consumers on worker threads: every value arrives exactly once.
TEST(Channel, ManyProducersAndConsumers) {
  quelt::async::Runtime rt({.workers = 4});
  auto ch = std::make_shared<Channel<int>>(3);
  std::vector<quelt::async::Task<void>> producers;
  for (int p = 0; p < 4; ++p) {
    producers.push_back(rt.spawn([ch, p]() -> asio::awaitable<void> {
      // Values are distinct across producers (producer 3 sends 3000 to 3249), so a repeat means a
      // double delivery.
      for (int i = 0; i < 250; ++i) co_await ch->send(p * 1000 + i);
    }));
  }
  std::vector<quelt::async::Task<std::vector<int>>> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.push_back(rt.spawn([ch]() -> asio::awaitable<std::vector<int>> {
      std::vector<int> got;
      while (auto v = co_await ch->recv()) got.push_back(*v);
      co_return got;
    }));
  }
  for (auto &p : producers) ASSERT_TRUE(p.wait().ok());
  // Closing waits for the producers, since a later send would be refused. Without it the
  // consumers' loops would not end.
  ch->close();
  std::vector<int> all;
  for (auto &c : consumers) {
    auto got = c.wait();
    ASSERT_TRUE(got.ok());
    all.insert(all.end(), got->begin(), got->end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
