// The agent console on the in-process backend: the queltagent scheme, the agent windows (options,
// titles, bringing back, closing as "not answered", retitling) and the traffic-log export.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "agent/access_gate.hpp"
#include "agent/agent_pages.hpp"
#include "agent/agent_scheme.hpp"
#include "agent/console_texts.hpp"
#include "agent/console_windows.hpp"
#include "agent/traffic_export.hpp"
#include "agent/traffic_log.hpp"
#include "base/log_setup.hpp"
#include "framework/application.hpp"
#include "framework/fake/fake_backend.hpp"
#include "tests/agent/bridge_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace quelt::agent {
namespace {

using testing::BridgeFixture;
using testing_support::eventually;

std::string header(const framework::SchemeResponse &r, std::string_view name) {
  for (const auto &[key, value] : r.headers)
    if (key == name) return value;
  return "<none>";
}

std::string body(const framework::SchemeResponse &r) {
  return std::string(r.body.begin(), r.body.end());
}

TEST(AgentScheme, ServesThePageFilesOnlyToAgentWindows) {
  struct Case {
    std::string label, uri;
    int status;
    std::string mime;
  };
  const std::string o = "http://queltagent.localhost";
  // The rows pin how labels and paths are matched. "agent-settings" must match whole, so
  // "agent-settings2" is refused, while "agent-pairing-" is a prefix that passes even with nothing
  // after it, though not without its dash. In the path, leading slashes and the query are dropped,
  // but case, a trailing slash and a folder still count, so "///agent.css" is served and
  // "/Settings.html" is not found.
  const std::vector<Case> cases = {
      {"agent-settings", o + "/pairing.js", 200, "text/javascript; charset=utf-8"},
      {"agent-settings", o + "///agent.css", 200, "text/css; charset=utf-8"},
      {"agent-settings", o + "/settings.html?lang=de", 200, "text/html; charset=utf-8"},
      {"agent-pairing-", o + "/pairing.html?id=3&lang=en", 200, "text/html; charset=utf-8"},
      {"agent-pairing-7", o + "/settings.css", 200, "text/css; charset=utf-8"},
      {"agent-settings", o + "/", 404, "text/plain"},
      {"agent-settings", o, 404, "text/plain"},
      {"agent-settings", o + "/Settings.html", 404, "text/plain"},
      {"agent-settings", o + "/settings.html/", 404, "text/plain"},
      {"agent-settings", o + "/pages/common.js", 404, "text/plain"},
      {"agent-settings2", o + "/settings.html", 403, "text/plain"},
      {"main", o + "/settings.html?lang=en", 403, "text/plain"},
      {"agent-pairing", o + "/pairing.html", 403, "text/plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label + " " + c.uri);
    // A new capture for each row keeps one row's warnings out of the next, so the rows that are
    // not refused can demand an entirely empty text.
    log::LogCapture capture(log::parse_log_filter("warn"));
    auto r = serve_agent_asset(c.label, c.uri);
    EXPECT_EQ(r.status, c.status);
    // Every answer carries the four headers in this order.
    ASSERT_EQ(r.headers.size(), 4u);
    // The size must be asserted before this, since indexing a shorter list would read past its
    // end.
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.mime}));
    EXPECT_EQ(r.headers[1].first, "Content-Security-Policy");
    // The length is pinned apart from the constant: the comparison below would follow any edit of
    // kAgentPagePolicy, while this number makes a changed length show up here.
    EXPECT_EQ(r.headers[1].second.size(), 177u);
    EXPECT_EQ(r.headers[1].second, std::string(kAgentPagePolicy));
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    if (c.status == 403) {
      EXPECT_EQ(body(r), "forbidden");
      EXPECT_NE(capture.text().find("agent ui: refused " + c.uri + " for window " + c.label),
                std::string::npos)
          << capture.text();
    } else {
      EXPECT_EQ(capture.text(), "");
    }
    if (c.status == 404) {
      EXPECT_EQ(body(r), "not found");
    }
  }
}

// The pages carry nothing that the policy would refuse: no inline script or style, no outside
// address; every script and style sheet they name is one of the served files.
TEST(AgentScheme, PagesNeedNothingThePolicyRefuses) {
  // Without this count the loop would pass on an empty list. A file added to the pages has to be
  // counted here too.
  ASSERT_EQ(agent_page_files().size(), 11u);
  for (const auto &file : agent_page_files()) {
    SCOPED_TRACE(std::string(file.name));
    const std::string text(file.body);
    // These are plain text searches over every served file, scripts and style sheets included, so
    // even a comment that contains one of these strings fails the test.
    EXPECT_EQ(text.find("style="), std::string::npos);
    EXPECT_EQ(text.find("https://"), std::string::npos);
    EXPECT_EQ(text.find("innerHTML"), std::string::npos);
    EXPECT_EQ(text.find("insertAdjacentHTML"), std::string::npos);
    if (!file.name.ends_with(".html")) continue;
    // With its closing bracket this finds only a script tag without attributes, so one with src
    // passes. The style search leaves the bracket out to catch a tag with attributes as well.
    EXPECT_EQ(text.find("<script>"), std::string::npos);
    EXPECT_EQ(text.find("<style"), std::string::npos);
    // Visits each src attribute in turn. The marker is 5 characters long, so with src="common.js"
    // found at 100 the name starts at 105, the closing quote is at 114, and the length is 114 -
    // 100 - 5 = 9.
    for (std::size_t at = text.find("src=\""); at != std::string::npos;
         at = text.find("src=\"", at + 1)) {
      auto end = text.find('"', at + 5);
      const std::string name = text.substr(at + 5, end - at - 5);
      auto r = serve_agent_asset("agent-settings", "http://queltagent.localhost/" + name);
      EXPECT_EQ(r.status, 200) << name;
    }
  }
}

TEST(AgentWindows, AddressesAndTitles) {
  EXPECT_EQ(agent_page_url("pairing.html", "id=7", "de"),
            "http://queltagent.localhost/pairing.html?id=7&lang=de");
  // With an empty query the language follows the question mark directly, with no stray "&" before
  // it.
  EXPECT_EQ(agent_page_url("settings.html", "", "en"),
            "http://queltagent.localhost/settings.html?lang=en");
  EXPECT_EQ(retitled_pairing_title("Allow agent access? \u2013 Claude Desktop", 1),
            "Agent-Zugriff erlauben? \u2013 Claude Desktop");
  EXPECT_EQ(retitled_pairing_title("Allow agent access? \u2013 a \u2013 b", 3),
            "Autoriser l'acc\u00e8s des agents\u00a0? \u2013 a \u2013 b");
  // A plain hyphen is no separator. The empty result tells the caller that there is no new title
  // to set.
  EXPECT_EQ(retitled_pairing_title("Allow agent access? - Claude", 1), std::nullopt);
  for (int i = 0; i < 8; ++i) {
    auto texts = agent_ui_texts(i);
    EXPECT_EQ(texts.language, i);
    // Together the two checks tie the menu label to the window title: it begins with the title and
    // ends with a space and an ellipsis.
    EXPECT_TRUE(texts.menu_label.ends_with(" \u2026")) << i;
    EXPECT_TRUE(texts.menu_label.starts_with(texts.settings_title)) << i;
  }
  // An index beyond the languages falls back to the English texts instead of failing.
  EXPECT_EQ(agent_ui_texts(9).settings_title, "Agent Access");

  // Without a chosen language the system's decides; Nynorsk counts as Bokmål.
  ::setenv("LANGUAGE", "nn_NO", 1);
  // The variable belongs to the whole process, so it is set to English again at the end. The
  // checks are EXPECT and not ASSERT, so a failure still reaches that line.
  EXPECT_EQ(agent_language_code(), "nb");
  EXPECT_EQ(settings_window_options().title, "Agenttilgang");
  EXPECT_EQ(settings_window_options().url, "http://queltagent.localhost/settings.html?lang=nb");
  ::setenv("LANGUAGE", "en_US", 1);
}

// An application on the in-process backend with window `main`, holding the fixture's bridge.
struct ConsoleApp {
  // Declared first and so destroyed last: the application, which uses this fixture's runtime and
  // bridge, is gone before they are.
  BridgeFixture f;
  // Shared with the application, so the tests can read what it did to its windows and act as the
  // user.
  std::shared_ptr<framework::fake::FakeBackend> backend =
      std::make_shared<framework::fake::FakeBackend>();
  std::optional<framework::Application> app;

  // The language is set before any window is made, so titles and addresses come out in English
  // whatever the machine's own setting. The checks are EXPECT because gtest's ASSERT macros return
  // from the function and do not compile in a constructor.
  ConsoleApp() {
    ::setenv("LANGUAGE", "en_US", 1);
    framework::Builder builder;
    builder.runtime(f.rt);
    auto built = builder.build({}, backend);
    EXPECT_TRUE(built.ok());
    app = std::move(built).value();
    // The window functions are given only the application, so the bridge the tests inspect has to
    // be the one it manages.
    app->manage(f.bridge);
    EXPECT_TRUE(app->create_window({.label = "main", .url = "http://quelt.localhost/"}).ok());
  }
  // Polls, because a window need not exist yet when the call that opens it returns.
  bool has_window(const std::string &label) {
    return eventually([&] { return app->window(label).has_value(); });
  }
  // A session whose request has opened its approval window (as the access gate does).
  std::uint64_t asking(const std::string &name) {
    auto client = f.connect(BridgeFixture::identity(name, "/usr/bin/" + name));
    {
      // The lock lives only in this block, so it is released before the window is opened. Using
      // at() makes an unknown session throw instead of adding an empty one.
      auto held = f.bridge->lock();
      held->sessions.at(client.id).window_open = true;
    }
    open_pairing_window(*app, client.id, BridgeFixture::identity(name, "/usr/bin/" + name));
    EXPECT_TRUE(has_window(pairing_window_label(client.id)));
    return client.id;
  }
  bool window_open_flag(std::uint64_t id) {
    auto held = f.bridge->lock();
    return held->sessions.at(id).window_open;
  }
};

TEST(AgentWindows, ApprovalWindowOptionsAndSecondOpen) {
  ConsoleApp c;
  auto id = c.asking("goose");
  const std::string label = pairing_window_label(id);
  auto record = c.backend->window(label);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->options.url,
            "http://queltagent.localhost/pairing.html?id=" + std::to_string(id) + "&lang=en");
  EXPECT_EQ(record->title, "Allow agent access? \u2013 goose");
  EXPECT_EQ(record->options.size.width, 500);
  EXPECT_EQ(record->options.size.height, 600);
  EXPECT_TRUE(record->options.centered);
  EXPECT_FALSE(record->options.resizable);
  EXPECT_FALSE(record->options.minimizable);
  EXPECT_TRUE(record->options.always_on_top);
  // Focus is waited for, since it may come after the window exists. Having seen it reach 1 also
  // gives the second open below a settled count to compare with.
  ASSERT_TRUE(eventually([&] { return c.backend->window(label)->focus_count == 1; }));

  // A second open leaves the window as it is.
  (void)c.app->window(label)->set_title("changed");
  // The different identity would show in the title if the second call made or retitled the window
  // again.
  open_pairing_window(*c.app, id, BridgeFixture::identity("other", "/usr/bin/other"));
  // That nothing happens cannot be polled for, so a fixed pause gives a late title change or focus
  // the time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.backend->window(label)->title, "changed");
  EXPECT_EQ(c.backend->window(label)->focus_count, 1);
}

TEST(AgentWindows, ClosingBeforeADecisionAnswersNotAnswered) {
  ConsoleApp c;
  auto first = c.asking("goose");
  auto second = c.asking("codex");
  // The user closes the first window: its request is not answered and may ask again.
  c.backend->user_closes(pairing_window_label(first));
  // Read without waiting: the flag has to be cleared by the time user_closes returns.
  EXPECT_FALSE(c.window_open_flag(first));
  EXPECT_EQ(c.f.approval(first), ApprovalState::Pending);
  EXPECT_EQ(c.f.titles().back(), "approval not answered");
  // A decision first, then the bridge closes the window: the decision stands.
  decide_approval(*c.f.bridge, second, kDecideConnection);
  // The order matters. Closed while still pending, this request would end as not answered, like
  // the first one.
  close_pairing_window(*c.app, second);
  EXPECT_EQ(c.f.approval(second), ApprovalState::Connection);
  // The newest title is still the decision's, so closing the window added no "approval not
  // answered" after it.
  EXPECT_EQ(c.f.titles().back(), "allowed for this connection");
  EXPECT_TRUE(c.backend->window(pairing_window_label(second))->closed);
}

TEST(AgentWindows, SettingsWindowIsMadeOnceThenBroughtBack) {
  ConsoleApp c;
  open_agent_settings_window(*c.app);
  ASSERT_TRUE(c.has_window("agent-settings"));
  auto record = c.backend->window("agent-settings");
  EXPECT_EQ(record->options.size.width, 760);
  EXPECT_EQ(record->options.size.height, 720);
  ASSERT_TRUE(record->options.min_size);
  EXPECT_EQ(record->options.min_size->width, 560);
  EXPECT_EQ(record->options.min_size->height, 480);
  EXPECT_TRUE(record->options.centered);
  EXPECT_TRUE(record->options.resizable);
  // The first open does not focus the window, so the counts of 1 below come from the second call
  // alone.
  EXPECT_EQ(record->focus_count, 0);
  open_agent_settings_window(*c.app);
  record = c.backend->window("agent-settings");
  EXPECT_EQ(record->unminimize_count, 1);
  EXPECT_EQ(record->show_count, 1);
  EXPECT_EQ(record->focus_count, 1);
}

TEST(AgentWindows, RetitlingFollowsTheLanguage) {
  ConsoleApp c;
  open_agent_settings_window(*c.app);
  ASSERT_TRUE(c.has_window("agent-settings"));
  auto id = c.asking("Claude Desktop");
  // This window has the approval prefix but a title that cannot be split: it must keep the title
  // and still be sent the language script.
  ASSERT_TRUE(c.app->create_window({.label = "agent-pairing-99", .title = "no separator"}).ok());
  ::setenv("LANGUAGE", "de_DE", 1);
  relabel_agent_windows(*c.app);
  ::setenv("LANGUAGE", "en_US", 1);
  // The typeof guard makes the script do nothing in a page that has not defined AgentUi, where
  // naming it directly would throw.
  const std::string script = "typeof AgentUi !== \"undefined\" && AgentUi.setLanguage(\"de\");";
  EXPECT_EQ(c.backend->window("agent-settings")->title, "Agent-Zugriff");
  EXPECT_EQ(c.backend->window(pairing_window_label(id))->title,
            "Agent-Zugriff erlauben? \u2013 Claude Desktop");
  EXPECT_EQ(c.backend->window("agent-pairing-99")->title, "no separator");
  // Comparing the whole list shows that each window got the script exactly once.
  for (const std::string label : {"agent-settings", "agent-pairing-99"})
    EXPECT_EQ(c.backend->evaluated_scripts(label), std::vector<std::string>{script}) << label;
  EXPECT_TRUE(c.backend->evaluated_scripts("main").empty());
}

// ---- export -------------------------------------------------------------------------------

std::string read_all(const std::filesystem::path &path) {
  // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(TrafficExport, FileNamesAndFolders) {
  // The time is in milliseconds and written in UTC: 1700000000 seconds is 22:13:20 on 14 November
  // 2023 and the last 123 are the milliseconds. Dashes replace the colons and the dot.
  EXPECT_EQ(export_file_name(1700000000123, false, false),
            "quelt-agent-log-2023-11-14T22-13-20-123Z.json");
  EXPECT_EQ(export_file_name(1700000000123, true, true),
            "quelt-agent-log-2023-11-14T22-13-20-123Z-redacted.ndjson");
  testing_support::TempDir dir("agent-export");
  auto env = [&](std::map<std::string, std::string> vars) -> platform::Env {
    // The map is captured by value because the returned function outlives the parameter. The
    // lookup answers only from the map, so the real HOME plays no part.
    return [vars](const char *name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  auto downloads = export_folder(env({{"HOME", dir.path().string()}}));
  ASSERT_TRUE(downloads.ok());
  EXPECT_EQ(*downloads, dir.path() / "Downloads");
  EXPECT_TRUE(std::filesystem::is_directory(*downloads));  // made for a fresh account
  auto none = export_folder(env({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "unknown path");
}

TEST(TrafficExport, WritesTheFormsAndKeepsTheLastPath) {
  BridgeFixture f;
  LastExport last;
  testing_support::TempDir dir("agent-export");
  {
    auto held = f.bridge->lock();
    // Clearing leaves a single "log cleared" entry, so the counts below are known whatever the
    // fixture logged before.
    clear_traffic_log(held->traffic, 5);
  }
  auto nd = export_traffic_log(*f.bridge, last, "ndjson", false, dir.path());
  ASSERT_TRUE(nd.ok()) << nd.error();
  EXPECT_EQ(nd->extension(), ".ndjson");
  const std::string text = read_all(*nd);
  // This form puts one object on each line and ends it with a newline, so one entry gives one
  // newline and the whole text parses as a single object.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(nlohmann::json::parse(text)["title"], "log cleared");
  EXPECT_EQ(last_export_path(last), *nd);

  auto upper = export_traffic_log(*f.bridge, last, "NDJSON", true, dir.path());
  ASSERT_TRUE(upper.ok());
  // The form's name is matched by case: "NDJSON" is not taken as "ndjson" and gives the .json
  // document instead of an error.
  EXPECT_TRUE(upper->filename().string().ends_with("-redacted.json"));
  auto doc = nlohmann::json::parse(read_all(*upper));
  EXPECT_EQ(doc["redacted"], true);
  EXPECT_EQ(doc["entries"].size(), 1u);

  // A folder that cannot be written: the path and the system's text; the last path stays.
  auto failed = export_traffic_log(*f.bridge, last, "json", false, dir.path() / "missing");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with((dir.path() / "missing").string() + "/quelt-agent-log-"))
      << failed.error();
  EXPECT_NE(failed.error().find(".json: No such file or directory"), std::string::npos)
      << failed.error();
  // The path is still that of the second export, the last to succeed, since a failed one does not
  // replace it.
  EXPECT_EQ(last_export_path(last), *upper);
}

}  // namespace
}  // namespace quelt::agent
