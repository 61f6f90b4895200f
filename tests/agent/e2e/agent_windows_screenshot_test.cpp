// The agent windows on a display (run under Xvfb by CTest): the settings window and an approval
// window are captured, and each capture must be the window's inner size and show a drawn page.
// The captures are kept next to the test program (agent-settings.png, agent-pairing.png).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "base/bytes.hpp"
#include "platform/folders.hpp"
#include "tests/agent/e2e/agent_console.hpp"
#include "tests/agent/e2e/png_check.hpp"

namespace quelt::agent::e2e {
namespace {

using app::e2e::page_call;
using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_until;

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

TEST(AgentWindowsOnDisplay, SettingsAndApprovalWindowsAreDrawnAtTheirSize) {
  if (!::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  ScratchDir dir;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(page_agent_ready(app, backend));
    EXPECT_EQ(page_call(backend, "agent_open_settings", "{}"), "ok:null");
    ASSERT_TRUE(wait_until([&] { return app.window("agent-settings").has_value(); }, 60s));
    ASSERT_TRUE(window_shows(backend, "agent-settings", "document.querySelector('.traffic')"));
    EXPECT_EQ(in_window(backend, "agent-settings", "[innerWidth, innerHeight]"), (json{760, 720}));
    // Nothing sticks out sideways.
    EXPECT_EQ(
        in_window(backend, "agent-settings", "document.documentElement.scrollWidth <= innerWidth"),
        json(true));
    check_capture(backend, "agent-settings", "agent-settings.png", 760, 720);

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
    decide_approval(*bridge, id, kDecideDeny);
  });
}

}  // namespace
}  // namespace quelt::agent::e2e
