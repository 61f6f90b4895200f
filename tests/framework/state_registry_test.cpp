/*
 * Checks that the registry keeps one shared instance per type: the first one registered stays, a
 * second of the type or a null is refused, and eight threads can look one type up while one of
 * them adds another type.
 */
#include "framework/state_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using quelt::framework::StateRegistry;

namespace {

struct Sockets {
  std::string name = "sockets";
};
struct Fetches {
  int n = 0;
};

TEST(StateRegistry, OneInstancePerTypeFetchedFromAnyThread) {
  StateRegistry reg;
  EXPECT_EQ(reg.get<Sockets>(), nullptr);
  auto sockets = std::make_shared<Sockets>();
  EXPECT_TRUE(reg.manage(sockets));
  EXPECT_FALSE(reg.manage(std::make_shared<Sockets>())) << "the first instance stays";
  EXPECT_FALSE(reg.manage(std::shared_ptr<Fetches>())) << "null is not registered";
  EXPECT_FALSE(reg.has<Fetches>());

  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i == 0) reg.manage(std::make_shared<Fetches>(Fetches{7}));
      for (int k = 0; k < 1000; ++k) {
        // An early return skips the count, so a single wrong lookup among the 8,000 leaves `same`
        // below 8.
        if (reg.get<Sockets>() != sockets) return;
      }
      ++same;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(same.load(), 8);
  ASSERT_NE(reg.get<Fetches>(), nullptr);
  EXPECT_EQ(reg.get<Fetches>()->n, 7);
  EXPECT_EQ(reg.get<Sockets>()->name, "sockets");
}

}  // namespace
