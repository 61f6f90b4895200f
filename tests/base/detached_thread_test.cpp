#include "base/detached_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(StartDetached, RunsTheJobOnANamedThread) {
  std::promise<std::string> seen;
  auto name = seen.get_future();
  bool refused = false;
  const bool started = start_detached(
      "a name longer than fifteen bytes",
      [&seen] {
        char buffer[32] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        seen.set_value(buffer);
      },
      [&refused](std::string_view) { refused = true; });
  EXPECT_TRUE(started);
  EXPECT_FALSE(refused);
  ASSERT_EQ(name.wait_for(60s), std::future_status::ready) << "the job did not run";
  EXPECT_EQ(name.get(), "a name longer t");
}

// In a child whose address space cannot grow by a thread's stack, threads are started (each
// holding its stack) until one is refused: exits 0 when a start was refused with the reason
// given to the caller's policy and the refused job was not run on the calling thread.
[[noreturn]] void start_without_room() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t now = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{now + (1 << 20), now + (1 << 20)};
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
  const auto caller = std::this_thread::get_id();
  bool ran_here = false;
  std::string why;
  // Stacks of ended threads are kept for reuse: new threads take those first.
  for (int i = 0; i < 1000; ++i) {
    const bool started = start_detached(
        "refused",
        [&ran_here, caller] {
          if (std::this_thread::get_id() == caller) ran_here = true;
          for (;;) ::pause();
        },
        [&why](std::string_view text) { why = text; });
    if (!started) ::_exit(why.empty() ? 12 : ran_here ? 13 : 0);
  }
  ::_exit(11);
}

TEST(StartDetached, RefusedThreadDropsTheJobAndCallsTheCallersPolicy) {
  EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quelt
