// The window helpers when the X server ends under them: the icon keeper's connection and later
// requests fail quietly, and the program goes on to end in its own order.
#include "platform/x11_window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>

#include "tests/framework/chromium/virtual_display.hpp"
#include "tests/framework/chromium/x11_probe.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::platform {
namespace {

using framework::chromium::testing::VirtualDisplay;
using framework::chromium::testing::X11Probe;
using testing_support::eventually;
using namespace std::chrono_literals;

TEST(X11Window, ALostDisplayEndsNoProgram) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
  auto display = std::make_unique<VirtualDisplay>(VirtualDisplay::WindowManager::none);
  ASSERT_FALSE(display->name().empty()) << display->error();
  ::setenv("DISPLAY", display->name().c_str(), 1);
  const std::vector<std::uint8_t> rgba(2 * 2 * 4, 0xff);
  X11IconKeeper keeper(rgba, 2, 2);
  ::Window window = 0;
  {
    X11Probe owner(display->name());
    ASSERT_TRUE(owner.ok());
    window = XCreateSimpleWindow(owner.display(), DefaultRootWindow(owner.display()), 0, 0, 10, 10,
                                 0, 0, 0);
    XSync(owner.display(), False);
    keeper.add(window);
    ASSERT_TRUE(eventually(
        [&] { return owner.longs(window, "_NET_WM_ICON", XA_CARDINAL).size() == 2u + 2 * 2; }, 30s))
        << "the keeper did not put the icon on the window";
  }
  EXPECT_FALSE(keeper.lost());

  display.reset();  // the X server ends under the keeper's open connection
  EXPECT_TRUE(eventually([&] { return keeper.lost(); }, 30s))
      << "the keeper did not notice the loss";
  EXPECT_FALSE(x11_set_keep_above(window, true).ok());
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quelt::platform
