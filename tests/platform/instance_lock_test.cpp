// The single-instance lock: a second holder on the same folder is refused while the first
// lives, and may take it once the first has let go; other folders are independent.
#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace quelt::platform {
namespace {

TEST(InstanceLock, OneHolderPerFolder) {
  testing_support::TempDir dir("instance-lock");
  auto first = lock_data_folder(dir / "data");
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = lock_data_folder(dir / "data");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "another Quelt shell is running on " + (dir / "data").string());
  EXPECT_TRUE(lock_data_folder(dir / "other").ok());
  first = make_error("released");
  EXPECT_TRUE(lock_data_folder(dir / "data").ok());
}

}  // namespace
}  // namespace quelt::platform
