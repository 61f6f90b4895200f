// Opening a link with the system: the caller does not wait, and a failure is only logged.
#include "app/system_browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/log_setup.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

TEST(SystemBrowser, TEST_BUILD_ONLY(FailureIsLoggedNotReported)) {
  // An opener that ends with a failing status stands for a link no program is registered for.
  ::setenv("QUELT_LINK_OPENER", "false", 1);
  log::LogCapture capture(log::parse_log_filter("warn"));
  open_in_system_browser("zoommtg://join?x=1");
  std::string expected =
      "WARN  quelt_desktop_lib::system_browser] opening zoommtg://join?x=1 failed: no app is "
      "registered for this link; is the client installed?\n";
  EXPECT_TRUE(testing_support::eventually(
      [&] { return capture.text().find(expected) != std::string::npos; }, 60s))
      << capture.text();
  ::setenv("QUELT_LINK_OPENER", "true", 1);
}

}  // namespace
}  // namespace quelt::app
