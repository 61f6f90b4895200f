#include "base/async/race.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/channel.hpp"
#include "base/async/runtime.hpp"

using namespace std::chrono_literals;

namespace {

asio::awaitable<int> value_after(std::chrono::milliseconds d, int v) {
  co_await quelt::async::sleep_for(d);
  co_return v;
}

TEST(Race, FirstToFinishWins) {
  quelt::async::Runtime rt({.workers = 2});
  auto fast_first = rt.spawn([]() -> asio::awaitable<std::size_t> {
    auto r = co_await quelt::async::race(value_after(1ms, 7), value_after(2s, 8));
    co_return r.index() == 0 && std::get<0>(r) == 7 ? 0 : 1;
  });
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(fast_first.wait().value(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "the loser was cancelled";
}

TEST(Race, TimeoutAgainstAnOperation) {
  quelt::async::Runtime rt({.workers = 2});
  auto ch = std::make_shared<quelt::async::Channel<int>>(1);
  auto timed_out = rt.spawn([ch]() -> asio::awaitable<std::string> {
    auto r = co_await quelt::async::with_timeout(ch->recv(), 5ms, "receive");
    co_return r.ok() ? "value" : r.error();
  });
  EXPECT_EQ(timed_out.wait().value(), "receive timed out");

  ASSERT_EQ(ch->try_send(5), quelt::async::SendStatus::Sent);
  auto in_time = rt.spawn([ch]() -> asio::awaitable<int> {
    auto r = co_await quelt::async::with_timeout(ch->recv(), 1s);
    co_return r.ok() && r->has_value() ? **r : -1;
  });
  EXPECT_EQ(in_time.wait().value(), 5);
}

}  // namespace
