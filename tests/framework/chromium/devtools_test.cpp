// The developer tools of a window: refused unless the window enables them, refused with a
// plain reason when the browser runs headless, and opened in the browser's own window (over
// the pipe) when it has a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log_setup.hpp"
#include "browser_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "virtual_display.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
using testing::BrowserFixture;
using testing::VirtualDisplay;

void serve_page(BrowserFixture &f) {
  f.files["quelt.localhost"] = {
      {"/index.html", {"text/html", "<!doctype html><title>Quelt</title><p>main</p>"}}};
}

WindowOptions with_devtools() {
  WindowOptions options;
  options.devtools = true;
  return options;
}

// The target id of the developer tools open for a window, or empty when none is open.
std::string devtools_target_of(BrowserFixture &f, const std::string &label) {
  auto target = f.backend().devtools_call(label, "Target.getTargetInfo", json::object());
  if (!target.ok()) return {};
  auto devtools = f.backend().devtools_call("", "Target.getDevToolsTarget",
                                            {{"targetId", (*target)["targetInfo"]["targetId"]}});
  return devtools.ok() ? devtools->value("targetId", "") : std::string();
}

TEST(ChromiumDevTools, HeadlessTheyAreRefusedWithTheReasonAndOnlyWhereEnabled) {
  log::LogCapture capture;
  BrowserFixture f;
  serve_page(f);
  f.start();
  Window main = f.open("main", "http://quelt.localhost/index.html", with_devtools());
  Window plain = f.open("plain", "http://quelt.localhost/index.html");
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));

  Status disabled = plain.open_devtools();
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error(), "developer tools are not enabled for window plain");

  Status headless = main.open_devtools();
  ASSERT_FALSE(headless.ok());
  EXPECT_EQ(headless.error(), "developer tools need a display; the browser runs headless");
  EXPECT_NE(capture.text().find("developer tools of window main need a display"), std::string::npos)
      << capture.text();
  EXPECT_EQ(devtools_target_of(f, "main"), "");

  ASSERT_TRUE(main.close().ok());
  testing_support::eventually([&] { return main.is_closed(); });
  Status closed = main.open_devtools();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "the window is closed");
}

TEST(ChromiumDevTools, UnderADisplayTheyOpenInTheirOwnWindowAndEndWithIt) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.error();
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  log::LogCapture capture;
  BrowserFixture f;
  f.options.headless = false;
  serve_page(f);
  f.start();
  Window main = f.open("main", "http://quelt.localhost/index.html", with_devtools());
  ASSERT_TRUE(f.wait_for("main", "document.readyState === 'complete'"));
  EXPECT_EQ(devtools_target_of(f, "main"), "");

  Status opened = main.open_devtools();
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string devtools = devtools_target_of(f, "main");
  ASSERT_NE(devtools, "");
  // The browser's developer tools page is not taken for a page the shell must close.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(devtools_target_of(f, "main"), devtools);
  EXPECT_EQ(f.eval("main", "document.title"), "Quelt");
  // A second request shows the same developer tools.
  ASSERT_TRUE(main.open_devtools().ok());
  EXPECT_EQ(devtools_target_of(f, "main"), devtools);

  // They close with their window, and the run ends normally with its last window.
  ASSERT_TRUE(main.close().ok());
  EXPECT_TRUE(testing_support::eventually([&] { return f.ended(); }));
  EXPECT_EQ(f.exit_code(), 0);
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace quelt::framework::chromium
