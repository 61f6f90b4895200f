// Calls made by a page in window `main` on the real Chromium backend, through the whole road:
// the page's IPC global, the access table, the window gate, the dispatcher and the bodies.
#include <gtest/gtest.h>

#include "app/tray.hpp"
#include "tests/app/e2e/shell_page.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app::e2e {
namespace {

using namespace std::chrono_literals;

// The drive callback runs on a thread of its own while the shell is up, and run_with_page returns
// only after that thread has joined and the run has ended. The tray labels are therefore copied
// into strings inside the callback, and the files are read after it. A failed ASSERT inside leaves
// just the callback, so the checks below still run, on empty labels.
TEST(PageCommands, ShellLogAndUiLanguageFromWindowMain) {
  ScratchDir dir;
  std::string tray_check, tray_agent;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    EXPECT_EQ(page_call(backend, "shell_log", R"({"level":"warn","message":"from the page"})"),
              "ok:null");
    // The level is matched by exact case: "Warn" is still answered with ok, but its line lands at
    // INFO, as the log check below shows.
    EXPECT_EQ(page_call(backend, "shell_log", R"({"level":"Warn","message":"capital W"})"),
              "ok:null");
    // This call has to come before the labels are read, because it is what turns them German.
    EXPECT_EQ(page_call(backend, "ui_language", R"({"language":"de"})"), "ok:null");
    auto tray = app.state<Tray>();
    ASSERT_TRUE(tray);
    tray_check = tray->item(kCheckForUpdatesItemId)->label();
    tray_agent = tray->item(kAgentAccessItemId)->label();
    // The window gate passes window main on its origin; the agent commands are not its own.
    EXPECT_EQ(page_call(backend, "agent_ui_state", "{}"),
              R"(err:"Command agent_ui_state not allowed by the access table")");
    // Errors come back through JSON.stringify, hence the quotes around the text after err:.
    EXPECT_EQ(page_call(backend, "shell_log", R"({"level":"warn"})"),
              "err:\"invalid args `message` for command `shell_log`: command shell_log missing "
              "required key message\"");
  });
  EXPECT_EQ(tray_check, "Nach Updates suchen \u2026");
  EXPECT_EQ(tray_agent, "Agent-Zugriff \u2026");
  auto app_data = dir.path() / "roaming" / kIdentifier;
  EXPECT_EQ(read_file(app_data / "ui-language"), "de");
  std::string log = read_file(dir.path() / "local" / kIdentifier / "logs" / "quelt-desktop.log");
  // Level names are padded to five characters, so WARN and INFO are followed by two spaces. Lines
  // from the page carry the target quelt, the shell's own quelt_desktop_lib.
  EXPECT_NE(log.find("WARN  quelt] from the page\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  quelt] capital W\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  quelt_desktop_lib] UI language: de\n"), std::string::npos) << log;
}

TEST(PageCommands, TEST_BUILD_ONLY(OpenExternalUrlHandsPassingLinksToTheOpener)) {
  ScratchDir dir;
  auto opened = dir.path() / "opened.txt";
  auto script = dir.path() / "opener.sh";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything can run it. It appends its first argument as one line per call.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("QUELT_LINK_OPENER", script.c_str(), 1);
  run_with_page(dir, [&](framework::Application &, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    struct Case {
      const char *url;
      const char *answer;
    } cases[] = {
        {"https://example.com/a b", "ok:null"},
        {"mailto:someone@example.com", "ok:null"},
        {"http://LOCALHOST:3000/", R"(err:"not a link the system opens")"},
        {"https://x.localhost./", R"(err:"not a link the system opens")"},
        {"file:///etc/passwd", R"(err:"not a link the system opens")"},
        {"example.com", R"(err:"not a URL")"},
    };
    for (auto &c : cases)
      EXPECT_EQ(page_call(backend, "open_external_url", nlohmann::json{{"url", c.url}}.dump()),
                c.answer)
          << c.url;
    // The page can have its answer before the script has written its line, so the file is polled
    // for mailto, the last link in the table that passes.
    wait_until(
        [&] {
          return read_file(opened).size() >= 2 &&
                 read_file(opened).find("mailto") != std::string::npos;
        },
        10s);
  });
  std::string lines = read_file(opened);
  // The space arrives as %20: the opener gets the encoded URL, not the page's raw text.
  EXPECT_NE(lines.find("https://example.com/a%20b\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("mailto:someone@example.com\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("localhost"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("file:"), std::string::npos) << lines;
}

}  // namespace
}  // namespace quelt::app::e2e
