// The window gate's label and origin rules, one row per edge case, and the refusal line.
#include "app/window_gate.hpp"

#include <gtest/gtest.h>

#include "base/log_setup.hpp"

namespace {

using quelt::app::GateCall;
using namespace std::string_view_literals;

// The path plays no part in the comparison; scheme, host and port make the origin.
constexpr auto kMainUrl = "http://quelt.localhost/index.html"sv;
constexpr auto kAgentUrl = "http://queltagent.localhost/settings.html"sv;

struct Row {
  const char *what;
  // Filled in the order command, window label, Origin header, window URL.
  GateCall call;
  bool allowed;
};

TEST(WindowGate, LabelAndOriginRules) {
  // Stands for an absent header or an unreadable URL. An empty string is different: an empty
  // header is present, gets compared and so refuses the call.
  const std::optional<std::string_view> none;
  // A call passes when the command fits the window label and the origin fits too. A readable
  // Origin header decides alone and is compared byte for byte, so capitals, a trailing slash or
  // :80 refuse. Without one the window URL is parsed and normalised first, so capitals and :80
  // pass there. A header with a control byte other than tab, or a byte above 126, counts as
  // absent: with \xe4 the main window URL lets the call through, with \x07 the foreign one refuses
  // it.
  const Row rows[] = {
      {"main on its origin", {"store_call", "main", "http://quelt.localhost", kMainUrl}, true},
      {"main without header, window on main origin", {"store_call", "main", none, kMainUrl}, true},
      {"main, header absent, URL unreadable", {"store_call", "main", none, none}, false},
      {"unknown command name passes to the dispatcher",
       {"no_such_cmd", "main", none, kMainUrl},
       true},
      {"main calling an agent-window command",
       {"agent_ui_state", "main", "http://quelt.localhost", kMainUrl},
       false},
      {"agent-settings calling a main command",
       {"store_call", "agent-settings", "http://queltagent.localhost", kAgentUrl},
       false},
      {"agent-settings on agent origin",
       {"agent_ui_state", "agent-settings", "http://queltagent.localhost", kAgentUrl},
       true},
      {"agent-pairing-<id> on agent origin",
       {"agent_ui_pairing_decide", "agent-pairing-42", none, kAgentUrl},
       true},
      {"bare agent-pairing- prefix",
       {"agent_ui_pairing_info", "agent-pairing-", none, kAgentUrl},
       true},
      {"agent-settings2 is no agent window",
       {"agent_ui_state", "agent-settings2", none, kAgentUrl},
       false},
      {"agent window on the main origin",
       {"agent_ui_export", "agent-settings", none, kMainUrl},
       false},
      {"agent command with different case is another name",
       {"Agent_UI_State", "main", none, kMainUrl},
       true},
      {"label Main", {"store_call", "Main", "http://quelt.localhost", kMainUrl}, false},
      {"header with trailing slash decides, window URL ignored",
       {"store_call", "main", "http://quelt.localhost/", kMainUrl},
       false},
      {"header decides even against a foreign window",
       {"store_call", "main", "http://quelt.localhost", "https://evil.example/"},
       true},
      {"mismatching header refuses although window matches",
       {"store_call", "main", "https://evil.example", kMainUrl},
       false},
      {"header host in capitals",
       {"store_call", "main", "http://QUELT.localhost", kMainUrl},
       false},
      {"header with explicit default port",
       {"store_call", "main", "http://quelt.localhost:80", kMainUrl},
       false},
      {"header \"null\"", {"store_call", "main", "null", kMainUrl}, false},
      {"empty header decides", {"store_call", "main", "", kMainUrl}, false},
      {"header with a tab is kept and compared",
       {"store_call", "main", "http://quelt.localhost\t", kMainUrl},
       false},
      {"header byte above 126 is ignored, window decides",
       {"store_call", "main", "http://quelt.localhost\xe4", kMainUrl},
       true},
      {"header with a control byte is ignored, foreign window decides",
       {"store_call", "main", "http://quelt.localhost\x07", "https://evil.example/"},
       false},
      {"window URL in capitals is normalised",
       {"store_call", "main", none, "HTTP://QUELT.LOCALHOST/x"},
       true},
      {"window URL with default port written out",
       {"store_call", "main", none, "http://quelt.localhost:80/x"},
       true},
      {"window URL with explicit other port",
       {"store_call", "main", none, "http://quelt.localhost:8080/index.html"},
       false},
      {"window URL over https", {"store_call", "main", none, "https://quelt.localhost/"}, false},
      {"window on a hosted-app origin",
       {"store_call", "main", none, "http://app-a-b.queltapp.localhost/"},
       false},
      {"blob window URL takes its inner origin",
       {"store_call", "main", none, "blob:http://quelt.localhost/abc"},
       true},
      {"opaque window origin", {"store_call", "main", none, "about:blank"}, false},
      {"window URL that does not parse", {"store_call", "main", none, "not a url"}, false},
  };
  // Command names are matched exactly: Agent_UI_State and no_such_cmd are not agent commands, so
  // the gate lets main call them. Labels are exact as well, except that agent-pairing- is a prefix
  // and may stand with nothing after it.
  for (const auto &row : rows) {
    EXPECT_EQ(quelt::app::ipc_origin_allowed(row.call), row.allowed) << row.what;
    // Both entry points must give the same answer for a row; window_gate also logs a refusal.
    EXPECT_EQ(quelt::app::window_gate(row.call).ok(), row.allowed) << row.what;
  }
}

TEST(WindowGate, RefusalLineEscapesHeaderAndUrl) {
  struct LineRow {
    GateCall call;
    const char *line;
  };
  // The header and the URL are escaped by different rules. In the header a quote gets a backslash
  // and unprintable bytes become unpadded hex, so byte 7 turns into \x7, while a tab and a
  // backslash stay as they are. In the URL a backslash is doubled. The third header needs its
  // explicit length of 8, since the zero byte inside would otherwise end the string.
  const LineRow rows[] = {
      {{"store_call", "x", std::nullopt, std::nullopt},
       "refused IPC store_call (Origin header None, window at None)"},
      {{"store_call", "main", "http://quelt.localhost\xe4", "http://a/"},
       R"(refused IPC store_call (Origin header Some("http://quelt.localhost\xe4"), window at Some("http://a/")))"},
      {{"c", "main", std::string_view("a\"b\x07\x00\x7f\t\\", 8), "http://a/\"q\\"},
       "refused IPC c (Origin header Some(\"a\\\"b\\x7\\x0\\x7f\t\\\"), window at "
       "Some(\"http://a/\\\"q\\\\\"))"},
  };
  for (const auto &row : rows) EXPECT_EQ(quelt::app::refusal_log_line(row.call), row.line);
}

TEST(WindowGate, RefusedCallIsLoggedAndAnsweredNotAllowed) {
  // The origin is right here; the refusal comes from the main window calling an agent-window
  // command. The allowed call differs only in its command.
  const GateCall refused{"agent_ui_state", "main", "http://quelt.localhost", kMainUrl};
  const GateCall allowed{"store_call", "main", "http://quelt.localhost", kMainUrl};
  std::string text;
  {
    quelt::log::LogCapture capture;
    auto verdict = quelt::app::window_gate(refused);
    ASSERT_FALSE(verdict.ok());
    // The caller gets this short text; the command, header and URL go to the log.
    EXPECT_EQ(verdict.error(), "not allowed");
    EXPECT_TRUE(quelt::app::window_gate(allowed).ok());
    // Copied out while the capture is still alive, after both calls.
    text = capture.text();
  }
  EXPECT_NE(text.find("WARN  quelt_desktop_lib] refused IPC agent_ui_state (Origin header "
                      "Some(\"http://quelt.localhost\"), window at "
                      "Some(\"http://quelt.localhost/index.html\"))\n"),
            std::string::npos)
      << text;
  // Only the refused call wrote a line.
  EXPECT_EQ(text.find("store_call"), std::string::npos) << text;
}

}  // namespace
