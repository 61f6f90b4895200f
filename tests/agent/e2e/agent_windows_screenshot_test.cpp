// The agent windows on a virtual display with a window manager (openbox), in English and in
// German chosen on an English system: the settings window and an approval window are captured,
// and each capture must be the window's inner size and show a drawn page. The approval window
// is 500 x 600, fixed at that size, on top and wholly on the screen; every window carries the
// program's class and icon. The captures are kept next to the test program (agent-settings.png,
// agent-pairing.png); with QUELT_SCREENSHOTS set, shots of the whole screen are written there
// for a person to look at (main-<language>.png, settings-..., approval-...).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "base/bytes.hpp"
#include "platform/folders.hpp"
#include "tests/agent/e2e/agent_console.hpp"
#include "tests/agent/e2e/png_check.hpp"
#include "platform/x11_window.hpp"
#include "tests/framework/chromium/virtual_display.hpp"
#include "tests/framework/chromium/x11_probe.hpp"
#include "tests/web_tiles/screen_shot.hpp"

namespace quelt::agent::e2e {
namespace {

using app::e2e::page_call;
using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_until;
using framework::chromium::testing::VirtualDisplay;
using framework::chromium::testing::X11Probe;

// Captures the window's page, keeps it as <label>.png beside the program and checks it.
void check_capture(ChromiumBackend &backend, const std::string &label, const std::string &file,
                   int width, int height) {
  auto shot = backend.devtools_call(label, "Page.captureScreenshot", {{"format", "png"}}, 30s);
  ASSERT_TRUE(shot.ok()) << shot.error();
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

// The X11 window of a window label, found by its page's title.
std::optional<unsigned long> x11_window_of(ChromiumBackend &backend, const std::string &label) {
  const json title = in_window(backend, label, "document.title");
  if (!title.is_string()) return std::nullopt;
  auto found = platform::x11_find_window(title.get<std::string>(), 30s);
  if (!found.ok()) return std::nullopt;
  return *found;
}

// The window carries the program's class and its 32 x 32 icon (which the browser's own icon,
// put on the window as a page loads, may stand in for until the shell sets its own again).
void expect_program_window(const X11Probe &x, unsigned long window, const std::string &label) {
  EXPECT_TRUE(x.wm_class(window).ends_with("/quelt-desktop")) << label << ": " << x.wm_class(window);
  auto ours = [&] {
    const auto icon = x.longs(window, "_NET_WM_ICON", XA_CARDINAL);
    return icon.size() == 2u + 32 * 32 && icon[0] == 32u && icon[1] == 32u;
  };
  EXPECT_TRUE(wait_until(ours, 30s))
      << label << ": its _NET_WM_ICON did not become the program's 32 x 32 icon within 30 s ("
      << x.longs(window, "_NET_WM_ICON", XA_CARDINAL).size() << " values)";
}

// A shot of the whole screen into QUELT_SCREENSHOTS, when it is set.
void screen_shot(const VirtualDisplay &display, const std::string &name) {
  const char *folder = std::getenv("QUELT_SCREENSHOTS");
  if (!folder) return;
  auto shot = web_tiles::testing::take_shot(display.name());
  if (shot) web_tiles::testing::write_png(*shot, std::string(folder) + "/" + name + ".png");
}

void show_agent_windows(const VirtualDisplay &display, const std::string &language) {
  SCOPED_TRACE(language);
  X11Probe x(display.name());
  ASSERT_TRUE(x.ok());
  ScratchDir dir;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(page_agent_ready(app, backend));
    auto main_window = x11_window_of(backend, "main");
    ASSERT_TRUE(main_window) << "window main was not found on the display";
    expect_program_window(x, *main_window, "main");
    if (language != "en")
      EXPECT_EQ(page_call(backend, "ui_language", json{{"language", language}}.dump()), "ok:null");
    screen_shot(display, "main-" + language);

    EXPECT_EQ(page_call(backend, "agent_open_settings", "{}"), "ok:null");
    ASSERT_TRUE(wait_until([&] { return app.window("agent-settings").has_value(); }, 60s));
    ASSERT_TRUE(window_shows(backend, "agent-settings", "document.querySelector('.traffic')"));
    EXPECT_EQ(in_window(backend, "agent-settings", "new URLSearchParams(location.search).get('lang')"),
              json(language));
    EXPECT_EQ(in_window(backend, "agent-settings", "[innerWidth, innerHeight]"), (json{760, 720}));
    // Nothing sticks out sideways.
    EXPECT_EQ(
        in_window(backend, "agent-settings", "document.documentElement.scrollWidth <= innerWidth"),
        json(true));
    check_capture(backend, "agent-settings", "agent-settings.png", 760, 720);
    auto settings_window = x11_window_of(backend, "agent-settings");
    ASSERT_TRUE(settings_window) << "the settings window was not found on the display";
    expect_program_window(x, *settings_window, "agent-settings");
    screen_shot(display, "settings-" + language);

    auto relay = connect_agent("screenshot-agent");
    ASSERT_TRUE(relay);
    ASSERT_TRUE(relay->send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    auto bridge = app.state<Bridge>();
    const std::uint64_t id = asking_session(*bridge);
    ASSERT_NE(id, 0u);
    const std::string label = "agent-pairing-" + std::to_string(id);
    ASSERT_TRUE(wait_until([&] { return app.window(label).has_value(); }, 60s));
    ASSERT_TRUE(window_shows(backend, label, "document.querySelectorAll('button').length === 3"))
        << "the approval page did not show three buttons (a client with a signer)";
    // Past the pause, so the buttons are drawn enabled.
    ASSERT_TRUE(window_shows(backend, label, "!document.querySelector('button').disabled"))
        << "the approval page's buttons did not become enabled";
    EXPECT_EQ(in_window(backend, label, "[innerWidth, innerHeight]"), (json{500, 600}));
    EXPECT_EQ(in_window(backend, label, "document.documentElement.scrollWidth <= innerWidth"),
              json(true));
    check_capture(backend, label, "agent-pairing.png", 500, 600);

    // Fixed at its size (minimum = maximum = the window's size), on top, wholly on the screen.
    auto approval = x11_window_of(backend, label);
    ASSERT_TRUE(approval) << "the approval window was not found on the display";
    expect_program_window(x, *approval, label);
    const auto at = x.geometry(*approval);
    ASSERT_EQ(at.size(), 4u);
    const json frame = in_window(backend, label, "[outerWidth - innerWidth, outerHeight - innerHeight]");
    EXPECT_EQ((json{at[2], at[3]}), (json{500 + frame[0].get<int>(), 600 + frame[1].get<int>()}));
    EXPECT_EQ(x.min_max(*approval), (std::vector<int>{at[2], at[3], at[2], at[3]}));
    EXPECT_TRUE(x.has_state(*approval, "_NET_WM_STATE_ABOVE"));
    const Screen *screen = DefaultScreenOfDisplay(x.display());
    EXPECT_TRUE(at[0] >= 0 && at[1] >= 0 && at[0] + at[2] <= WidthOfScreen(screen) &&
                at[1] + at[3] <= HeightOfScreen(screen))
        << at[0] << "," << at[1] << " " << at[2] << "x" << at[3];
    screen_shot(display, "approval-" + language);
    // No bar of the browser took room from the page in the meantime (the translation offer).
    EXPECT_EQ(in_window(backend, label, "[innerWidth, innerHeight]"), (json{500, 600}));
    decide_approval(*bridge, id, kDecideDeny);
  });
}

// An English system; `language` is chosen in the program when it is another. One run of the
// program per test (and per process: CTest runs each test alone).
void on_display(const std::string &language) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.error();
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("QUELT_CHROMIUM_TEST_HEADED", "1", 1);
  ::setenv("LANGUAGE", "en", 1);
  show_agent_windows(display, language);
}

TEST(AgentWindowsOnDisplay, UnderAWindowManagerInEnglish) {
  on_display("en");
}

TEST(AgentWindowsOnDisplay, UnderAWindowManagerWithGermanChosenOnAnEnglishSystem) {
  on_display("de");
}

}  // namespace
}  // namespace quelt::agent::e2e
