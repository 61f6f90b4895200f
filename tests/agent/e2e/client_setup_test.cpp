// Setting up agent clients from the agent windows of the running shell (headless, with a
// temporary home folder): the windows' calls take the whole road (IPC global, access table,
// window gate, dispatcher) to the bodies, which write the client's file or open its install
// link; the client rows then read the entry back as configured, also on the settings page.
// quelt-mcp is the stand-in copied beside this test program.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/client_registry.hpp"
#include "tests/agent/client_home.hpp"
#include "tests/agent/e2e/agent_console.hpp"
#include "tests/app/e2e/shell_page.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::agent {
namespace {

using namespace std::chrono_literals;
using app::e2e::ChromiumBackend;
using app::e2e::page_call;
using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_for_page;
using app::e2e::wait_until;
namespace fs = std::filesystem;

std::string script(const fs::path &path, const std::string &text) {
  testing::write_text(path, "#!/bin/sh\n" + text);
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

TEST(ShellClientSetup, TEST_BUILD_ONLY(AgentWindowAddsToAClientAndOpensALink)) {
  ScratchDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("CODEX_HOME");
  const fs::path opened = dir.path() / "opened";
  ::setenv(
      "QUELT_LINK_OPENER",
      script(dir.path() / "opener", "printf '%s' \"$1\" > '" + opened.string() + "'\n").c_str(), 1);
  ::setenv("QUELT_XDG_MIME", script(dir.path() / "xdg-mime", "echo vscode.desktop\n").c_str(), 1);
  const fs::path claude = home / ".config/Claude/claude_desktop_config.json";
  testing::write_text(claude, "{\"mcpServers\": {\"files\": {\"command\": \"npx\"}}}\n");

  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    auto shim = quelt_mcp_path();
    ASSERT_TRUE(shim && fs::exists(*shim));
    ASSERT_TRUE(
        app.create_window({.label = "agent-settings", .url = "http://queltagent.localhost/"}).ok());
    ASSERT_TRUE(wait_until(
        [&] {
          auto v = backend.evaluate("agent-settings", "typeof window.__queltIpc === 'object'", 5s);
          return v.ok() && v->is_boolean() && v->get<bool>();
        },
        30s));

    auto rows = list_agent_clients(*shim);
    EXPECT_EQ(rows[1]["id"], "claude-desktop");
    EXPECT_EQ(rows[1]["configured"], false);

    // The main window may not call it.
    EXPECT_TRUE(page_call(backend, "agent_ui_add_to_client", R"({"id":"claude-desktop"})", "main")
                    .starts_with("err:"));
    EXPECT_FALSE(fs::exists(claude.native() + ".before-quelt"));
    EXPECT_EQ(page_call(backend, "agent_ui_add_to_client", R"({"id":"claude-desktop"})",
                        "agent-settings"),
              "ok:" + nlohmann::json(claude.string()).dump());
    EXPECT_EQ(page_call(backend, "agent_ui_add_to_client", R"({"id":"cursor"})", "agent-settings"),
              R"(err:"cursor is not set up through a config file")");
    rows = list_agent_clients(*shim);
    EXPECT_EQ(rows[1]["configured"], true) << rows[1].dump();
    EXPECT_TRUE(fs::exists(claude.native() + ".before-quelt"));

    EXPECT_EQ(
        page_call(backend, "agent_ui_open_client_link", R"({"id":"vscode"})", "agent-settings"),
        "ok:null");
    EXPECT_EQ(testing::read_text(opened).substr(0, 22), "vscode:mcp/install?%7B");
    EXPECT_EQ(
        page_call(backend, "agent_ui_open_client_link", R"({"id":"goose"})", "agent-settings"),
        R"(err:"goose has no install link")");
  });
}

// The settings window as a user drives it: choose Claude Desktop in the connection section,
// press its button; the file is written and the row turns configured.
TEST(ShellClientSetup, SettingsPageAddsToClaudeDesktop) {
  ScratchDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const fs::path claude = home / ".config/Claude/claude_desktop_config.json";
  const std::string settings = "agent-settings";

  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    ASSERT_EQ(page_call(backend, "agent_open_settings", "{}"), "ok:null");
    ASSERT_TRUE(wait_until([&] { return app.window(settings).has_value(); }, 30s));
    const std::string picker = "document.querySelector('.connect select')";
    ASSERT_TRUE(e2e::window_shows(backend, settings, picker));
    EXPECT_EQ(e2e::in_window(backend, settings,
                             "(s => { s.value = 'claude-desktop'; s.dispatchEvent(new "
                             "Event('change')); return true; })(" +
                                 picker + ")"),
              true);
    const std::string box = "document.querySelector('[data-client=claude-desktop]')";
    ASSERT_TRUE(
        e2e::window_shows(backend, settings, box + " && " + box + ".querySelector('button')"));
    EXPECT_FALSE(e2e::window_shows(backend, settings, box + ".querySelector('.badge.good')", 1s));
    EXPECT_EQ(e2e::in_window(backend, settings, box + ".querySelector('button').click(), true"),
              true);

    ASSERT_TRUE(wait_until([&] { return fs::exists(claude); }, 30s));
    EXPECT_TRUE(e2e::window_shows(backend, settings,
                                  box + ".querySelector('.badge.good') && " + box +
                                      ".textContent.includes(" +
                                      nlohmann::json(claude.string()).dump() + ")"));
    auto shim = quelt_mcp_path();
    ASSERT_TRUE(shim);
    EXPECT_EQ(list_agent_clients(*shim)[1]["configured"], true);
    EXPECT_NE(testing::read_text(claude).find(nlohmann::json(shim->string()).dump()),
              std::string::npos);
  });
}

}  // namespace
}  // namespace quelt::agent
