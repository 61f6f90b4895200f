// The settings window in the running shell, driven through its page as a user would: the access
// state following the tools switch in Quelt, the connection section, the connected programs with
// disconnect-all, and the traffic view (recording switch, filters, details, statistics, clearing,
// export), in English and, after a change of the UI language, in German.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "tests/agent/e2e/agent_console.hpp"

namespace quelt::agent::e2e {
namespace {

using app::e2e::page_call;
using app::e2e::run_scenario;
using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_until;

constexpr const char *kSettings = "agent-settings";

// Texts the scenario looks for, per language.
struct Texts {
  std::string on, off, disconnect_all, record_lead_on, events, only_errors, empty, arguments, stats,
      export_json, saved, cleared_title;
};
const Texts kEnglish{"Agent access on", "Agent access off",
                     "Disconnect all",  "Arguments and responses are recorded too.",
                     "Protocol events", "Errors only",
                     "Nothing yet.",    "Arguments",
                     "Statistics",      "Export as JSON",
                     "Saved: ",         "log cleared"};
const Texts kGerman{"Agent-Zugriff an",    "Agent-Zugriff aus",
                    "Alle trennen",        "Argumente und Antworten werden mit aufgezeichnet.",
                    "Protokollereignisse", "Nur Fehler",
                    "Noch nichts.",        "Argumente",
                    "Statistik",           "Als JSON exportieren",
                    "Gespeichert: ",       "Protokoll geleert"};

std::string q(const std::string &text) {
  return json(text).dump();
}
// An element of `selector` whose text contains `text`, as a script expression.
std::string with_text(const std::string &selector, const std::string &text) {
  return "[...document.querySelectorAll(" + q(selector) + ")].find(e => e.textContent.includes(" +
         q(text) + "))";
}
bool click(ChromiumBackend &backend, const std::string &expression) {
  if (!window_shows(backend, kSettings, expression)) return false;
  return in_window(backend, kSettings, expression + ".click(), true") == json(true);
}
// Checks a checkbox of a label holding `text` to `on` (the change goes through its handler).
bool set_box(ChromiumBackend &backend, const std::string &text, bool on) {
  const std::string box = with_text("label", text) + ".querySelector('input')";
  if (!window_shows(backend, kSettings, box)) return false;
  return in_window(backend, kSettings,
                   "(b => { if (b.checked !== " + std::string(on ? "true" : "false") +
                       ") b.click(); return true; })(" + box + ")") == json(true);
}
// Turns the recording switch to `on` (a click, as the user's, when it is not there yet).
bool set_switch(ChromiumBackend &backend, bool on) {
  const std::string box = "document.querySelector('.traffic input[role=switch]')";
  if (!window_shows(backend, kSettings, box)) return false;
  return in_window(backend, kSettings,
                   "(b => { if (b.checked !== " + std::string(on ? "true" : "false") +
                       ") b.click(); return true; })(" + box + ")") == json(true);
}
int visible_rows(ChromiumBackend &backend) {
  auto n = in_window(backend, kSettings,
                     "document.querySelectorAll('.traffic tbody tr[data-id]').length");
  return n.is_number() ? n.get<int>() : -1;
}

void call_echo(testing::RelayProcess &relay, int id) {
  json call = {{"jsonrpc", "2.0"},
               {"id", id},
               {"method", "tools/call"},
               {"params", {{"name", "echo"}, {"arguments", {{"x", id}}}}}};
  ASSERT_TRUE(relay.send_line(call.dump()));
  EXPECT_EQ(read_reply(relay)["id"], id);
}

// Two agents, both allowed for this connection.
std::vector<std::unique_ptr<testing::RelayProcess>> two_agents(Bridge &bridge) {
  std::vector<std::unique_ptr<testing::RelayProcess>> agents;
  for (const char *name : {"first", "second"}) {
    auto relay = connect_agent(name);
    EXPECT_TRUE(relay);
    if (!relay) return agents;
    EXPECT_TRUE(relay->send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    const std::uint64_t id = asking_session(bridge);
    EXPECT_NE(id, 0u);
    decide_approval(bridge, id, kDecideConnection);
    EXPECT_EQ(read_reply(*relay)["result"]["tools"].size(), 3u);
    agents.push_back(std::move(relay));
  }
  return agents;
}

void scenario(framework::Application &app, ChromiumBackend &backend, const Texts &t,
              const std::filesystem::path &downloads) {
  auto bridge = app.state<Bridge>();
  // The tools switch in Quelt: off dims the page and says so (and lets every agent go); on again.
  ASSERT_TRUE(window_shows(backend, kSettings, with_text(".header .badge", t.on)));
  run_scenario(backend, "window.__queltAgentTools = () => ({switchedOn: false, locked: false});");
  EXPECT_TRUE(window_shows(backend, kSettings,
                           with_text(".header .badge", t.off) + " && document.getElementById('app')"
                                                                ".classList.contains('off')"));
  run_scenario(backend, "window.__queltAgentTools = () => ({switchedOn: true, locked: false});");
  ASSERT_TRUE(window_shows(backend, kSettings, with_text(".header .badge", t.on)));
  ASSERT_TRUE(wait_until(
      [&] {
        auto held = bridge->lock();
        return page_mode(held->page) == PageMode::On;
      },
      30s));

  auto agents = two_agents(*bridge);
  ASSERT_EQ(agents.size(), 2u);

  // The recording switch, then a call whose contents are recorded.
  ASSERT_TRUE(set_switch(backend, true));
  EXPECT_TRUE(window_shows(backend, kSettings, with_text(".traffic .note", t.record_lead_on)));
  EXPECT_TRUE(wait_until(
      [&] {
        auto held = bridge->lock();
        return held->settings.record_payloads;
      },
      30s));
  call_echo(*agents[0], 41);

  // Filters: protocol events off leaves the call; errors only leaves nothing; the program
  // filter offers both agents' program.
  ASSERT_TRUE(window_shows(backend, kSettings, "document.querySelector('.traffic tr.call')"));
  const int all = visible_rows(backend);
  ASSERT_TRUE(set_box(backend, t.events, false));
  EXPECT_TRUE(window_shows(backend, kSettings,
                           "document.querySelectorAll('.traffic tbody tr[data-id]').length === "
                           "document.querySelectorAll('.traffic tbody tr.call').length"));
  EXPECT_LT(visible_rows(backend), all);
  ASSERT_TRUE(set_box(backend, t.only_errors, true));
  EXPECT_TRUE(window_shows(backend, kSettings, with_text(".traffic p.empty", t.empty)));
  ASSERT_TRUE(set_box(backend, t.only_errors, false));
  ASSERT_TRUE(set_box(backend, t.events, true));
  EXPECT_TRUE(window_shows(backend, kSettings,
                           "document.querySelector('.traffic select').options.length === 2"));

  // Details of the call: its arguments as JSON.
  ASSERT_TRUE(click(backend, "document.querySelector('.traffic tr.call.expandable')"));
  EXPECT_TRUE(window_shows(backend, kSettings,
                           with_text(".traffic td.detail h3", t.arguments) + " && " +
                               with_text(".traffic td.detail pre", "\"x\": 41")));

  // Statistics: opened (they stay open across redraws), they list the tool.
  ASSERT_TRUE(window_shows(backend, kSettings, "document.querySelector('.traffic details')"));
  in_window(backend, kSettings,
            "(d => d.open || d.querySelector('summary').click())(document.querySelector('.traffic "
            "details'))");
  EXPECT_TRUE(window_shows(backend, kSettings,
                           with_text(".traffic summary", t.stats) + " && " +
                               with_text(".traffic details[open] td", "echo")));

  // Export: the file is written and its path shown (in place of an earlier one).
  const std::string result = "(document.querySelector('.export-result') || {}).firstChild";
  const json before = in_window(backend, kSettings, result + " && " + result + ".textContent");
  ASSERT_TRUE(click(backend, with_text(".traffic button", t.export_json)));
  ASSERT_TRUE(window_shows(backend, kSettings,
                           with_text(".traffic .export-result", t.saved) + " && " + result +
                               ".textContent !== " + before.dump()));
  auto shown = in_window(backend, kSettings, result + ".textContent");
  ASSERT_TRUE(shown.is_string());
  const std::filesystem::path saved = shown.get<std::string>().substr(t.saved.size());
  EXPECT_EQ(saved.parent_path(), downloads);
  auto doc = json::parse(app::e2e::read_file(saved), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["recording"], true);
  bool has_call = false;
  for (const auto &e : doc["entries"]) has_call = has_call || e.value("tool", "") == "echo";
  EXPECT_TRUE(has_call);

  // Clear: only the note of the clearing stays, in the page's language.
  ASSERT_TRUE(click(backend, "document.querySelector('.traffic .toolbar button')"));
  EXPECT_TRUE(
      window_shows(backend, kSettings,
                   "document.querySelectorAll('.traffic tbody tr[data-id]').length === 1 && " +
                       with_text(".traffic tbody td", t.cleared_title)));
  // The recording switch back off.
  ASSERT_TRUE(set_switch(backend, false));
  EXPECT_TRUE(wait_until(
      [&] {
        auto held = bridge->lock();
        return !held->settings.record_payloads;
      },
      30s));

  // Disconnect all: shown from two sessions on; both agents are let go.
  ASSERT_TRUE(click(backend, with_text(".sessions button", t.disconnect_all)));
  EXPECT_TRUE(wait_until(
      [&] {
        auto held = bridge->lock();
        return held->sessions.empty();
      },
      30s));
  EXPECT_TRUE(window_shows(backend, kSettings, "!document.querySelector('.sessions .program')"));
}

TEST(SettingsWindow, DrivenThroughThePageInEnglishAndGerman) {
  ScratchDir dir;
  const auto downloads = dir.path() / "Downloads";
  ::setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(page_agent_ready(app, backend));
    // Window `main` opens the settings window.
    EXPECT_EQ(page_call(backend, "agent_open_settings", "{}"), "ok:null");
    ASSERT_TRUE(wait_until([&] { return app.window(kSettings).has_value(); }, 30s));
    ASSERT_TRUE(window_shows(backend, kSettings, "document.querySelector('.traffic')"));
    ASSERT_TRUE(collect_violations(backend, kSettings));
    ASSERT_TRUE(window_shows(backend, kSettings, "document.querySelector('.traffic')"));
    EXPECT_EQ(in_window(backend, kSettings, "document.title"), "Agent Access");

    // The connection section: the eight agent clients and manual setup with quelt-mcp beside the
    // shell (the stand-in next to this program).
    ASSERT_TRUE(window_shows(backend, kSettings,
                             "document.querySelectorAll('.connect select option').length === 9"));
    in_window(backend, kSettings,
              "(s => { s.value = 'manual'; s.dispatchEvent(new Event('change')); return 1; })"
              "(document.querySelector('.connect select'))");
    auto folder = platform::executable_dir();
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(window_shows(
        backend, kSettings,
        "document.querySelector('.connect [data-client=manual] input').value === " +
            json((*folder / "quelt-mcp").string()).dump() +
            " && document.querySelector('.connect textarea').value.includes('\"mcpServers\"')"));
    EXPECT_EQ(in_window(backend, kSettings, "localStorage.getItem('quelt-agent-connect-client')"),
              "manual");

    scenario(app, backend, kEnglish, downloads);

    // The UI language changes in window `main`: the window is retitled and its page follows.
    EXPECT_EQ(page_call(backend, "ui_language", R"({"language":"de"})"), "ok:null");
    EXPECT_TRUE(window_shows(backend, kSettings, "document.title === 'Agent-Zugriff'"));
    EXPECT_EQ(*app.window(kSettings)->title(), "Agent-Zugriff");
    scenario(app, backend, kGerman, downloads);
    EXPECT_EQ(violations(backend, kSettings), json::array());
  });
}

}  // namespace
}  // namespace quelt::agent::e2e
