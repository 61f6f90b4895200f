// The agent windows on a virtual display with a window manager (openbox), in English and in
// German chosen on an English system: the settings window and an approval window are captured,
// and each capture must be the window's inner size and show a drawn page. The approval window
// is 500 x 600, fixed at that size, on top and wholly on the screen; every window carries the
// program's class and icon. The captures are kept next to the test program (agent-settings.png,
// agent-pairing.png); with QUELT_SCREENSHOTS set, shots of the whole screen are written there
// for a person to look at (main-<language>.png, settings-..., approval-...). Every step has a
// limit of its own, which its waits share; all of them fit in the test's ctest TIMEOUT, so a
// stalled step is named by its own failure, or by the watchdog of the steps, never by ctest.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <optional>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "base/bytes.hpp"
#include "platform/folders.hpp"
#include "platform/x11_window.hpp"
#include "tests/agent/e2e/agent_console.hpp"
#include "tests/agent/e2e/png_check.hpp"
#include "tests/framework/chromium/virtual_display.hpp"
#include "tests/framework/chromium/x11_probe.hpp"
#include "tests/support/step_limits.hpp"
#include "tests/web_tiles/screen_shot.hpp"

namespace quelt::agent::e2e {
namespace {

using app::e2e::page_call;
using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_until;
using framework::chromium::testing::VirtualDisplay;
using framework::chromium::testing::X11Probe;
using testing_support::StepLimits;

// The ctest TIMEOUT of these tests (tests/agent/e2e/CMakeLists.txt): the limits of all the
// steps and the watchdog's grace fit in it.
constexpr auto kOuterLimit = std::chrono::seconds(400);

// Captures the window's page, keeps it as <label>.png beside the program and checks it.
void check_capture(ChromiumBackend &backend, const std::string &label, const std::string &file,
                   int width, int height, std::chrono::milliseconds limit) {
  auto shot = backend.devtools_call(label, "Page.captureScreenshot", {{"format", "png"}}, limit);
  ASSERT_TRUE(shot.ok()) << label << ": Page.captureScreenshot: " << shot.error();
  auto png = base64_decode(shot->value("data", ""));
  ASSERT_TRUE(png.ok()) << png.error();
  std::vector<std::uint8_t> bytes(png->begin(), png->end());
  auto folder = platform::executable_dir();
  ASSERT_TRUE(folder.ok());
  std::ofstream(*folder / file, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto facts = read_png(bytes);
  ASSERT_TRUE(facts) << label;
  EXPECT_EQ(facts->width, width) << label;
  EXPECT_EQ(facts->height, height) << label;
  EXPECT_GT(facts->colours, 32u) << label;
  EXPECT_LT(facts->top_share, 0.97) << label;
}

// The X11 window of a window label, found by its page's title within the step's limit.
std::optional<unsigned long> x11_window_of(ChromiumBackend &backend, const std::string &label,
                                           const StepLimits &steps) {
  const json title = in_window(backend, label, "document.title", steps.left());
  if (!title.is_string()) {
    ADD_FAILURE() << steps.failed() << ": the title of " << label << " (" << title << ")";
    return std::nullopt;
  }
  auto found = platform::x11_find_window(title.get<std::string>(), steps.left());
  if (!found.ok()) {
    ADD_FAILURE() << steps.failed() << ": " << found.error();
    return std::nullopt;
  }
  return *found;
}

// The window carries the program's class and its 32 x 32 icon (which the browser's own icon,
// put on the window as a page loads, may stand in for until the shell sets its own again).
void expect_program_window(const X11Probe &x, unsigned long window, const std::string &label,
                           const StepLimits &steps) {
  EXPECT_TRUE(x.wm_class(window).ends_with("/quelt-desktop"))
      << label << ": " << x.wm_class(window);
  auto ours = [&] {
    const auto icon = x.longs(window, "_NET_WM_ICON", XA_CARDINAL);
    return icon.size() == 2u + 32 * 32 && icon[0] == 32u && icon[1] == 32u;
  };
  EXPECT_TRUE(wait_until(ours, steps.left()))
      << steps.failed() << ": " << label
      << ": its _NET_WM_ICON did not become the program's 32 x 32 icon ("
      << x.longs(window, "_NET_WM_ICON", XA_CARDINAL).size() << " values)";
}

// A shot of the whole screen into QUELT_SCREENSHOTS, when it is set.
void screen_shot(const VirtualDisplay &display, const std::string &name) {
  const char *folder = std::getenv("QUELT_SCREENSHOTS");
  if (!folder) return;
  auto shot = web_tiles::testing::take_shot(display.name());
  if (shot) web_tiles::testing::write_png(*shot, std::string(folder) + "/" + name + ".png");
}

void show_agent_windows(const VirtualDisplay &display, const std::string &language,
                        StepLimits &steps) {
  SCOPED_TRACE(language);
  X11Probe x(display.name());
  ASSERT_TRUE(x.ok());
  ScratchDir dir;
  steps.step("the shell's start: the browser's first reply, window main's page with the IPC global",
             60s);
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    steps.on_overrun([pid = backend.browser_pid()] {
      if (pid > 0) ::kill(-pid, SIGKILL);  // the browser's process group
    });
    ASSERT_TRUE(app::e2e::wait_for_page(backend, steps.left())) << steps.failed();
    steps.step("window main's agent side: its two tools reported to the bridge", 20s);
    ASSERT_TRUE(page_agent_ready(app, backend, steps.left())) << steps.failed();
    steps.step("window main on the display: found by its title, the program's class and icon", 20s);
    auto main_window = x11_window_of(backend, "main", steps);
    ASSERT_TRUE(main_window) << "window main was not found on the display";
    expect_program_window(x, *main_window, "main", steps);
    if (language != "en") {
      steps.step("ui_language " + language + " answered in window main", 15s);
      EXPECT_EQ(page_call(backend, "ui_language", json{{"language", language}}.dump(), "main",
                          steps.left()),
                "ok:null")
          << steps.failed();
    }
    screen_shot(display, "main-" + language);

    steps.step("the settings window: agent_open_settings answered, window agent-settings open",
               20s);
    EXPECT_EQ(page_call(backend, "agent_open_settings", "{}", "main", steps.left()), "ok:null")
        << steps.failed();
    ASSERT_TRUE(wait_until([&] { return app.window("agent-settings").has_value(); }, steps.left()))
        << steps.failed() << ": window agent-settings did not open";
    steps.step("the settings page: its .traffic element drawn, its language, size, a capture", 30s);
    ASSERT_TRUE(
        window_shows(backend, "agent-settings", "document.querySelector('.traffic')", steps.left()))
        << steps.failed() << ": agent-settings showed no .traffic element";
    EXPECT_EQ(in_window(backend, "agent-settings",
                        "new URLSearchParams(location.search).get('lang')", steps.left()),
              json(language));
    EXPECT_EQ(in_window(backend, "agent-settings", "[innerWidth, innerHeight]", steps.left()),
              (json{760, 720}));
    // Nothing sticks out sideways.
    EXPECT_EQ(in_window(backend, "agent-settings",
                        "document.documentElement.scrollWidth <= innerWidth", steps.left()),
              json(true));
    check_capture(backend, "agent-settings", "agent-settings.png", 760, 720, steps.left());
    steps.step(
        "the settings window on the display: found by its title, the program's class and "
        "icon",
        20s);
    auto settings_window = x11_window_of(backend, "agent-settings", steps);
    ASSERT_TRUE(settings_window) << "the settings window was not found on the display";
    expect_program_window(x, *settings_window, "agent-settings", steps);
    screen_shot(display, "settings-" + language);

    steps.step("the agent's connection: its initialize answered through the relay", 20s);
    auto relay = connect_agent("screenshot-agent", steps.left());
    ASSERT_TRUE(relay) << steps.failed() << ": the relay gave no answer to initialize";
    ASSERT_TRUE(relay->send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    steps.step("the approval window: the session asking, its window open, three enabled buttons",
               30s);
    auto bridge = app.state<Bridge>();
    const std::uint64_t id = asking_session(*bridge, 0, steps.left());
    ASSERT_NE(id, 0u) << steps.failed() << ": no session asked for approval";
    const std::string label = "agent-pairing-" + std::to_string(id);
    ASSERT_TRUE(wait_until([&] { return app.window(label).has_value(); }, steps.left()))
        << steps.failed() << ": window " << label << " did not open";
    ASSERT_TRUE(window_shows(backend, label, "document.querySelectorAll('button').length === 3",
                             steps.left()))
        << steps.failed() << ": " << label
        << ": the approval page did not show three buttons (a client with a signer)";
    // Past the pause, so the buttons are drawn enabled.
    ASSERT_TRUE(
        window_shows(backend, label, "!document.querySelector('button').disabled", steps.left()))
        << steps.failed() << ": " << label
        << ": the approval page's buttons did not become enabled";
    steps.step("the approval page: its size, a capture", 20s);
    EXPECT_EQ(in_window(backend, label, "[innerWidth, innerHeight]", steps.left()),
              (json{500, 600}));
    EXPECT_EQ(in_window(backend, label, "document.documentElement.scrollWidth <= innerWidth",
                        steps.left()),
              json(true));
    check_capture(backend, label, "agent-pairing.png", 500, 600, steps.left());

    // Fixed at its size (minimum = maximum = the window's size), on top, wholly on the screen.
    steps.step(
        "the approval window on the display: found by its title, the program's class and "
        "icon, fixed size, on top, on the screen",
        20s);
    auto approval = x11_window_of(backend, label, steps);
    ASSERT_TRUE(approval) << "the approval window was not found on the display";
    expect_program_window(x, *approval, label, steps);
    const auto at = x.geometry(*approval);
    ASSERT_EQ(at.size(), 4u);
    const json frame = in_window(
        backend, label, "[outerWidth - innerWidth, outerHeight - innerHeight]", steps.left());
    ASSERT_TRUE(frame.is_array() && frame.size() == 2) << steps.failed() << ": " << frame;
    EXPECT_EQ((json{at[2], at[3]}), (json{500 + frame[0].get<int>(), 600 + frame[1].get<int>()}));
    EXPECT_EQ(x.min_max(*approval), (std::vector<int>{at[2], at[3], at[2], at[3]}));
    EXPECT_TRUE(x.has_state(*approval, "_NET_WM_STATE_ABOVE"));
    const Screen *screen = DefaultScreenOfDisplay(x.display());
    EXPECT_TRUE(at[0] >= 0 && at[1] >= 0 && at[0] + at[2] <= WidthOfScreen(screen) &&
                at[1] + at[3] <= HeightOfScreen(screen))
        << at[0] << "," << at[1] << " " << at[2] << "x" << at[3];
    screen_shot(display, "approval-" + language);
    // No bar of the browser took room from the page in the meantime (the translation offer).
    EXPECT_EQ(in_window(backend, label, "[innerWidth, innerHeight]", steps.left()),
              (json{500, 600}));
    steps.step("the shell's end: the approval denied, the relay and the browser ended", 30s);
    decide_approval(*bridge, id, kDecideDeny);
  });
  steps.done();
}

// An English system; `language` is chosen in the program when it is another. One run of the
// program per test (and per process: CTest runs each test alone).
void on_display(const std::string &language) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  StepLimits steps(kOuterLimit);
  steps.step("the virtual display: Xvfb's display number, openbox taking the screen", 30s);
  VirtualDisplay display;
  steps.on_overrun([&display] { display.kill_now(); });
  ASSERT_FALSE(display.name().empty()) << display.error();
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("QUELT_CHROMIUM_TEST_HEADED", "1", 1);
  ::setenv("LANGUAGE", "en", 1);
  show_agent_windows(display, language, steps);
  std::cout << "steps:\n" << steps.times();
  steps.step("the virtual display's end: openbox and Xvfb ended", 15s);
  EXPECT_TRUE(steps.fits()) << steps.sum_text();
}

TEST(AgentWindowsOnDisplay, UnderAWindowManagerInEnglish) {
  on_display("en");
}

TEST(AgentWindowsOnDisplay, UnderAWindowManagerWithGermanChosenOnAnEnglishSystem) {
  on_display("de");
}

}  // namespace
}  // namespace quelt::agent::e2e
