/*
 * Checks a helper that runs work on a new thread with a chosen stack size and returns once the
 * work is done, handing back an error when the thread cannot be made.
 */
#include "app/stack_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ContextThread, StackIsExactly8MiB) {
  // Starts as an error, so work that never ran fails the check below.
  quelt::Result<std::size_t> size = quelt::Error{"not run"};
  std::thread::id id;
  auto ran = quelt::app::run_on_thread_with_stack(quelt::app::kContextThreadStackBytes, [&] {
    size = quelt::app::current_thread_stack_size();
    id = std::this_thread::get_id();
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(*size, 8388608u);
  EXPECT_NE(id, std::this_thread::get_id()) << "the work runs on a thread of its own";
}

TEST(ContextThread, ThreadThatCannotBeMadeIsAnError) {
  bool ran = false;
  // No system gives a thread a stack of a petabyte.
  auto r = quelt::app::run_on_thread_with_stack(std::size_t(1) << 50, [&] { ran = true; });
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(ran);
}

}  // namespace
