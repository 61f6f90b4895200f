// The approval window in the running shell: an agent's first tool listing opens the window of
// its session, whose page shows the request and hands the user's answer to the bridge; a second
// connection gets a window of its own; closing a window before answering counts as no answer.
#include <gtest/gtest.h>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "tests/agent/e2e/agent_console.hpp"

namespace quelt::agent::e2e {
namespace {

using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_until;

ApprovalState approval(Bridge &bridge, std::uint64_t id) {
  auto held = bridge.lock();
  auto it = bridge.state().sessions.find(id);
  return it == bridge.state().sessions.end() ? ApprovalState::Denied : approval_of(it->second);
}

std::string label_of(std::uint64_t id) {
  return "agent-pairing-" + std::to_string(id);
}

// Asks for the tool list through a new agent and waits for its approval window's buttons.
struct Asking {
  std::unique_ptr<testing::RelayProcess> relay;
  std::uint64_t id = 0;
};
Asking ask(framework::Application &app, ChromiumBackend &backend, Bridge &bridge,
           const std::string &name, std::uint64_t after) {
  Asking out;
  out.relay = connect_agent(name);
  EXPECT_TRUE(out.relay);
  if (!out.relay) return out;
  EXPECT_TRUE(out.relay->send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  out.id = asking_session(bridge, after);
  EXPECT_NE(out.id, 0u) << name << ": no session asked for approval";
  EXPECT_TRUE(wait_until([&] { return app.window(label_of(out.id)).has_value(); }, 30s))
      << name << ": the approval window did not open";
  EXPECT_TRUE(
      window_shows(backend, label_of(out.id), "document.querySelectorAll('button').length === 3"))
      << name << ": the approval page did not show three buttons (a client with a signer)";
  return out;
}

// Presses the button with `text` once the pause has passed. The check and the click run in one
// script, so that a pause starting again in between (the window gained focus) cannot swallow
// the click; a press already made counts when a check is repeated.
bool press(ChromiumBackend &backend, const std::string &label, const std::string &text) {
  const std::string script =
      "(() => { if (window.__pressed) return true; const b = [...document.querySelectorAll("
      "'button')].find(b => b.textContent === " +
      json(text).dump() +
      "); if (!b || b.disabled) return false; window.__pressed = true; b.click(); return true; "
      "})()";
  bool pressed = window_shows(backend, label, script);
  EXPECT_TRUE(pressed) << label << ": the button \"" << text << "\" never became enabled";
  return pressed;
}

TEST(ApprovalWindow, DecisionsSecondConnectionAndClosing) {
  ScratchDir dir;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(page_agent_ready(app, backend));
    auto bridge = app.state<Bridge>();

    // "This connection only".
    auto once = ask(app, backend, *bridge, "agent-once <b>", 0);
    const std::string label = label_of(once.id);
    ASSERT_TRUE(collect_violations(backend, label));
    ASSERT_TRUE(window_shows(backend, label, "document.querySelectorAll('button').length === 3"));
    // What the page shows: the program, the name the agent gives itself as plain text, the
    // heading (not a button) focused, the buttons paused.
    auto shown = in_window(backend, label,
                           "({title: document.title, text: document.body.textContent, "
                           "bold: document.querySelectorAll('dd b').length, focus: "
                           "document.activeElement.tagName, buttons: [...document.querySelectorAll"
                           "('button')].map(b => b.textContent)})");
    EXPECT_NE(shown["text"].get<std::string>().find("\"agent-once <b>\""), std::string::npos);
    EXPECT_EQ(shown["bold"], 0);
    EXPECT_EQ(shown["focus"], "H1");
    EXPECT_EQ(shown["buttons"], (json{"Deny", "This connection only", "Always allow"}));
    EXPECT_NE(shown["title"].get<std::string>().find(" wants to access Quelt"), std::string::npos);
    auto window = app.window(label);
    ASSERT_TRUE(window);
    auto title = window->title();
    ASSERT_TRUE(title.ok());
    EXPECT_TRUE(title->starts_with("Allow agent access? \u2013 ")) << *title;

    // The page loaded without a policy violation; the collector does see one (a style attribute
    // the policy refuses).
    EXPECT_EQ(violations(backend, label), json::array());
    in_window(backend, label, "document.body.setAttribute('style', 'color: red'), 1");
    EXPECT_TRUE(window_shows(backend, label, "window.__violations.length === 1"));

    // A second connection while the first window is open gets its own window.
    auto second = ask(app, backend, *bridge, "agent-second", once.id);
    ASSERT_NE(second.id, once.id);
    EXPECT_TRUE(app.window(label).has_value());

    ASSERT_TRUE(press(backend, label, "This connection only"));
    EXPECT_TRUE(
        wait_until([&] { return approval(*bridge, once.id) == ApprovalState::Connection; }, 30s));
    EXPECT_EQ(read_reply(*once.relay)["result"]["tools"].size(), 3u);
    EXPECT_TRUE(wait_until([&] { return !app.window(label).has_value(); }, 30s));

    // Closing the second window answers "not answered": still pending, asked again next time.
    ASSERT_TRUE(app.window(label_of(second.id))->close().ok());
    EXPECT_TRUE(wait_until(
        [&] {
          auto held = bridge->lock();
          auto it = bridge->state().sessions.find(second.id);
          return it != bridge->state().sessions.end() && !it->second.window_open;
        },
        30s));
    EXPECT_EQ(approval(*bridge, second.id), ApprovalState::Pending);
    {
      auto held = bridge->lock();
      bool logged = false;
      for (const auto &e : bridge->state().traffic.entries)
        logged = logged || (e.title == "approval not answered" && e.session_id == second.id);
      EXPECT_TRUE(logged);
    }

    // "Deny".
    auto denied = ask(app, backend, *bridge, "agent-deny", second.id);
    ASSERT_TRUE(press(backend, label_of(denied.id), "Deny"));
    EXPECT_TRUE(
        wait_until([&] { return approval(*bridge, denied.id) == ApprovalState::Denied; }, 30s));

    // "Always allow" (last: the program is then allowed for every later connection).
    auto always = ask(app, backend, *bridge, "agent-always", denied.id);
    ASSERT_TRUE(collect_violations(backend, label_of(always.id)));
    ASSERT_TRUE(window_shows(backend, label_of(always.id),
                             "document.querySelectorAll('button').length === 3"));
    EXPECT_EQ(violations(backend, label_of(always.id)), json::array());
    ASSERT_TRUE(press(backend, label_of(always.id), "Always allow"));
    EXPECT_TRUE(
        wait_until([&] { return approval(*bridge, always.id) == ApprovalState::Listed; }, 30s));
    EXPECT_EQ(read_reply(*always.relay)["result"]["tools"].size(), 3u);
    {
      auto held = bridge->lock();
      EXPECT_EQ(bridge->state().settings.allowed.size(), 1u);
    }
  });
}

}  // namespace
}  // namespace quelt::agent::e2e
