// The command layer's own commands: shell_log levels, ui_language with the tray, the links that
// open_external_url hands on, report_boot_check's two lines and web_updates_info.
#include "app/core_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/tray.hpp"
#include "base/log_setup.hpp"
#include "tests/app/core/app_fixture.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

using json = nlohmann::ordered_json;
using testing::AppFixture;

// Runs the core commands in two ways: as plain functions with a log capture or a callback to
// observe them, and as calls sent through the dispatcher of an AppFixture. A LogCapture must exist
// before the command whose lines it is to hold. The language tests also need a built tray, since
// they read the item labels to see whether a change reached it.
TEST(ShellLog, LevelIsChosenByExactText) {
  struct Case {
    const char *level;
    const char *line;
  } cases[] = {{"warn", "WARN  quelt] hello"}, {"error", "ERROR quelt] hello"},
               {"info", "INFO  quelt] hello"}, {"Warn", "INFO  quelt] hello"},
               {"WARN", "INFO  quelt] hello"}, {"debug", "INFO  quelt] hello"},
               {"", "INFO  quelt] hello"}};
  for (auto &c : cases) {
    // A new capture for each case: five of them expect the same INFO line, so a shared one would
    // let an earlier case satisfy a later one.
    log::LogCapture capture(log::parse_log_filter("info"));
    shell_log_command(c.level, "hello");
    EXPECT_NE(capture.text().find(c.line), std::string::npos) << c.level << ": " << capture.text();
  }
  log::LogCapture filtered(log::parse_log_filter("warn"));
  shell_log_command("info", "dropped");
  // A line break inside the message gives an indented continuation line, not a second log record.
  shell_log_command("warn", "two\nlines");
  EXPECT_EQ(filtered.text().find("dropped"), std::string::npos);
  EXPECT_NE(filtered.text().find("WARN  quelt] two\n    lines\n"), std::string::npos)
      << filtered.text();
}

TEST(OpenExternalUrl, HandsOnlySystemLinksToTheOpener) {
  // Localhost is refused as a name in capitals, as a parent domain and with a trailing dot.
  // Loopback addresses written as numbers pass, and so does a domain that only begins with
  // "localhost".
  struct Case {
    const char *url;
    const char *opened;  // nullptr: refused with `error`
    const char *error;
  } cases[] = {
      {"https://example.com/a b", "https://example.com/a%20b", nullptr},
      {"mailto:someone@example.com", "mailto:someone@example.com", nullptr},
      {"tel:+4912345", "tel:+4912345", nullptr},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", nullptr},
      {"http://[::1]/", "http://[::1]/", nullptr},
      {"https://localhost.example.com/", "https://localhost.example.com/", nullptr},
      {"http://LOCALHOST/", nullptr, "not a link the system opens"},
      {"https://app.localhost/", nullptr, "not a link the system opens"},
      {"http://localhost./", nullptr, "not a link the system opens"},
      {"http://x.localhost./", nullptr, "not a link the system opens"},
      {"file:///etc/passwd", nullptr, "not a link the system opens"},
      {"javascript:alert(1)", nullptr, "not a link the system opens"},
      {"ftp://example.com/", nullptr, "not a link the system opens"},
      {"example.com", nullptr, "not a URL"},
  };
  for (auto &c : cases) {
    // The callback collects what would be opened, which shows that a refused link never gets
    // there. An accepted link arrives in its parsed form, with the space as %20.
    std::vector<std::string> opened;
    Status s = open_external_url_command(c.url, [&](std::string url) { opened.push_back(url); });
    if (c.opened) {
      EXPECT_TRUE(s.ok()) << c.url << ": " << s.error();
      EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.url;
    } else {
      // The test must stop here on success, because the next line reads the error.
      ASSERT_FALSE(s.ok()) << c.url;
      EXPECT_EQ(s.error(), c.error) << c.url;
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
}

TEST(ReportBootCheck, SupportedOnlyForTheJsonValueTrue) {
  // The text "true", a missing member, an array and null all lead to the WARN line; none of them
  // makes the command fail. The line carries the whole result, so the log shows what the page
  // really sent.
  struct Case {
    json result;
    const char *line;
  } cases[] = {
      {json::parse(R"({"ed25519":{"supported":true}})"),
       R"(INFO  quelt_desktop_lib] WebCrypto Ed25519 supported: {"ed25519":{"supported":true}})"},
      {json::parse(R"({"ed25519":{"supported":"true"}})"),
       R"(WARN  quelt_desktop_lib] WebCrypto Ed25519 NOT supported: {"ed25519":{"supported":"true"}})"},
      {json::parse(R"({"ed25519":{}})"),
       R"(WARN  quelt_desktop_lib] WebCrypto Ed25519 NOT supported: {"ed25519":{}})"},
      {json::parse(R"([1])"), R"(WARN  quelt_desktop_lib] WebCrypto Ed25519 NOT supported: [1])"},
      {json(nullptr), R"(WARN  quelt_desktop_lib] WebCrypto Ed25519 NOT supported: null)"},
      // Members are logged in the order the page sent them.
      {json::parse(R"({"zeta":{"b":1,"a":2},"ed25519":{"supported":true},"alpha":0})"),
       R"(supported: {"zeta":{"b":1,"a":2},"ed25519":{"supported":true},"alpha":0})"},
  };
  for (auto &c : cases) {
    log::LogCapture capture(log::parse_log_filter("info"));
    report_boot_check_command(c.result);
    EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
  }
}

// The arguments travel from the call to the log line with their members in the page's order.
TEST(ReportBootCheck, TheCallKeepsThePagesMemberOrder) {
  AppFixture f;
  log::LogCapture capture(log::parse_log_filter("info"));
  // "z" before "ed25519" and "y" before "x" are not in alphabetical order. If the call passed
  // through a JSON type that sorts its keys on the way, the logged text would differ.
  auto out =
      f.call("report_boot_check", json::parse(R"({"result":{"z":1,"ed25519":{"y":2,"x":3}}})"));
  ASSERT_TRUE(out.answer);
  EXPECT_TRUE(out.answer->ok);
  EXPECT_NE(capture.text().find(R"(NOT supported: {"z":1,"ed25519":{"y":2,"x":3}})"),
            std::string::npos)
      << capture.text();
}

TEST(WebUpdatesInfo, DescribesTheActiveBuildAndTheShell) {
  web_bundle::WebBuild build;
  build.version = "1.2.3";
  build.buildNumber = 12;
  build.downloaded = true;
  web_bundle::ActiveWeb downloaded(build);
  // The comparison is on the dumped text, so the order of the members counts as well as their
  // values.
  EXPECT_EQ(web_updates_info_command(&downloaded, "0.1.29").dump(),
            R"({"web":{"version":"1.2.3","buildNumber":12,"source":"downloaded"},)"
            R"("shell":{"version":"0.1.29","platform":"windows"}})");
  build.downloaded = false;
  web_bundle::ActiveWeb bundled(build);
  // Only the `downloaded` flag has changed since the case above, so it alone decides the source.
  EXPECT_EQ(web_updates_info_command(&bundled, "0.1.29")["web"]["source"], "bundled");
  web_bundle::ActiveWeb required(web_bundle::UpdateRequired{7, "offline"});
  // While an update is required there is no build to describe: web is null, and neither the 7 nor
  // "offline" appears. The shell part stays the same.
  EXPECT_EQ(web_updates_info_command(&required, "0.1.29").dump(),
            R"({"web":null,"shell":{"version":"0.1.29","platform":"windows"}})");
}

// Reads a whole file as text. A file that cannot be opened gives an empty string, so the
// comparison in the test fails instead of throwing.
std::string file_text(const std::filesystem::path &path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(UiLanguageCommand, ChangeWritesTheFileLogsAndRelabelsTheTray) {
  ::setenv("LANGUAGE", "en_US", 1);
  AppFixture f;
  ASSERT_TRUE(build_tray(*f.app).ok());
  auto tray = f.app->state<Tray>();
  // The fixture points APPDATA at the "roaming" folder of its temporary directory; the language
  // file lies below it in a folder named after the application identifier.
  auto folder = f.dir.path() / "roaming" / "com.wextaldb.quelt.desktop";
  {
    log::LogCapture capture(log::parse_log_filter("info"));
    // The region is dropped: "de-AT" becomes "de" in the log line and in the file.
    auto out = f.call("ui_language", json{{"language", "de-AT"}});
    ASSERT_TRUE(out.answer && out.answer->ok);
    // A command without a result answers with the JSON text null, not with an empty string.
    EXPECT_EQ(out.answer->json, "null");
    EXPECT_NE(capture.text().find("INFO  quelt_desktop_lib] UI language: de"), std::string::npos);
  }
  EXPECT_EQ(file_text(folder / "ui-language"), "de");
  EXPECT_EQ(tray->item(kCheckForUpdatesItemId)->label(), "Nach Updates suchen \u2026");
  EXPECT_EQ(tray->item(kAgentAccessItemId)->label(), "Agent-Zugriff \u2026");

  // The same language again: no line, no relabel.
  tray->item(kAgentAccessItemId)->set_label("marker");
  {
    // The first capture ended with its block, so the line of the earlier change cannot turn up in
    // this one.
    log::LogCapture capture(log::parse_log_filter("info"));
    auto out = f.call("ui_language", json{{"language", "de"}});
    ASSERT_TRUE(out.answer && out.answer->ok);
    EXPECT_EQ(capture.text().find("UI language"), std::string::npos) << capture.text();
  }
  // A relabel would have put the German text back over the marker.
  EXPECT_EQ(tray->item(kAgentAccessItemId)->label(), "marker");

  // An unchanged call in between does not block a later change, and this one also replaces the
  // marker.
  f.call("ui_language", json{{"language", "pl"}});
  EXPECT_EQ(tray->item(kCheckForUpdatesItemId)->label(), "Sprawd\u017a aktualizacje \u2026");
  EXPECT_EQ(tray->item(kAgentAccessItemId)->label(), "Dost\u0119p agent\u00f3w \u2026");
}

TEST(UiLanguageCommand, FirstChoiceOfTheSystemLanguageChangesNothingVisible) {
  ::setenv("LANGUAGE", "fr_FR", 1);
  AppFixture f;
  ASSERT_TRUE(build_tray(*f.app).ok());
  auto tray = f.app->state<Tray>();
  // No language has been chosen yet, so the label follows LANGUAGE.
  EXPECT_EQ(tray->item(kCheckForUpdatesItemId)->label(), "Rechercher des mises \u00e0 jour \u2026");
  tray->item(kAgentAccessItemId)->set_label("marker");
  log::LogCapture capture(log::parse_log_filter("info"));
  // French is already in effect, so the call neither logs nor relabels. The choice is still
  // written to the file, as the last check shows.
  f.call("ui_language", json{{"language", "fr"}});
  EXPECT_EQ(capture.text().find("UI language"), std::string::npos);
  EXPECT_EQ(tray->item(kAgentAccessItemId)->label(), "marker");
  EXPECT_EQ(file_text(f.dir.path() / "roaming" / "com.wextaldb.quelt.desktop" / "ui-language"),
            "fr");
  ::setenv("LANGUAGE", "en_US", 1);
}

}  // namespace
}  // namespace quelt::app
