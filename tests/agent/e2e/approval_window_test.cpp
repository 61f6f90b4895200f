// The approval window in the running shell: an agent's first tool listing opens the window of
// its session, whose page shows the request and hands the user's answer to the bridge; a second
// connection gets a window of its own; closing a window before answering counts as no answer.
// Every step has a limit of its own, which its waits share; all of them fit in the test's ctest
// TIMEOUT, so a stalled step is named by its own failure, or by the watchdog of the steps.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>

#include "agent/access_gate.hpp"
#include "agent/bridge.hpp"
#include "tests/agent/e2e/agent_console.hpp"
#include "tests/support/step_limits.hpp"

namespace quelt::agent::e2e {
namespace {

using app::e2e::run_with_page;
using app::e2e::ScratchDir;
using app::e2e::wait_until;
using testing_support::StepLimits;

// The ctest TIMEOUT of the running-shell agent tests (tests/agent/e2e/CMakeLists.txt).
constexpr auto kOuterLimit = std::chrono::seconds(360);

ApprovalState approval(Bridge &bridge, std::uint64_t id) {
  auto held = bridge.lock();
  auto it = held->sessions.find(id);
  return it == held->sessions.end() ? ApprovalState::Denied : approval_of(it->second);
}

std::string label_of(std::uint64_t id) {
  return "agent-pairing-" + std::to_string(id);
}

// Asks for the tool list through a new agent and waits for its approval window's buttons, as a
// step of its own.
struct Asking {
  std::unique_ptr<testing::RelayProcess> relay;
  std::uint64_t id = 0;
};
Asking ask(framework::Application &app, ChromiumBackend &backend, Bridge &bridge,
           const std::string &name, std::uint64_t after, StepLimits &steps) {
  steps.step(name + ": initialize answered, the session asking, its window open, three buttons",
             25s);
  Asking out;
  out.relay = connect_agent(name, steps.left());
  EXPECT_TRUE(out.relay) << steps.failed() << ": the relay gave no answer to initialize";
  if (!out.relay) return out;
  EXPECT_TRUE(out.relay->send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  out.id = asking_session(bridge, after, steps.left());
  EXPECT_NE(out.id, 0u) << steps.failed() << ": no session asked for approval";
  EXPECT_TRUE(wait_until([&] { return app.window(label_of(out.id)).has_value(); }, steps.left()))
      << steps.failed() << ": window " << label_of(out.id) << " did not open";
  EXPECT_TRUE(window_shows(backend, label_of(out.id),
                           "document.querySelectorAll('button').length === 3", steps.left()))
      << steps.failed() << ": " << label_of(out.id)
      << ": the approval page did not show three buttons (a client with a signer)";
  return out;
}

// Presses the button with `text` once the pause has passed. The check and the click run in one
// script, so that a pause starting again in between (the window gained focus) cannot swallow
// the click; a press already made counts when a check is repeated.
bool press(ChromiumBackend &backend, const std::string &label, const std::string &text,
           const StepLimits &steps) {
  const std::string script =
      "(() => { if (window.__pressed) return true; const b = [...document.querySelectorAll("
      "'button')].find(b => b.textContent === " +
      json(text).dump() +
      "); if (!b || b.disabled) return false; window.__pressed = true; b.click(); return true; "
      "})()";
  bool pressed = window_shows(backend, label, script, steps.left());
  EXPECT_TRUE(pressed) << steps.failed() << ": " << label << ": the button \"" << text
                       << "\" never became enabled";
  return pressed;
}

TEST(ApprovalWindow, DecisionsSecondConnectionAndClosing) {
  StepLimits steps(kOuterLimit);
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
    auto bridge = app.state<Bridge>();

    // "This connection only".
    auto once = ask(app, backend, *bridge, "agent-once <b>", 0, steps);
    const std::string label = label_of(once.id);
    steps.step(label + ": the policy-violation collector in place, the page loaded again", 20s);
    ASSERT_TRUE(collect_violations(backend, label, steps.left())) << steps.failed();
    ASSERT_TRUE(window_shows(backend, label, "document.querySelectorAll('button').length === 3",
                             steps.left()))
        << steps.failed() << ": three buttons after the reload";
    // What the page shows: the program, the name the agent gives itself as plain text, the
    // heading (not a button) focused, the buttons paused.
    steps.step(label + ": what the page shows, its window title, no policy violation", 15s);
    auto shown = in_window(backend, label,
                           "({title: document.title, text: document.body.textContent, "
                           "bold: document.querySelectorAll('dd b').length, focus: "
                           "document.activeElement.tagName, buttons: [...document.querySelectorAll"
                           "('button')].map(b => b.textContent)})",
                           steps.left());
    ASSERT_TRUE(shown.is_object() && shown.contains("text") && shown["text"].is_string() &&
                shown.contains("title") && shown["title"].is_string())
        << steps.failed() << ": " << shown;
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
    in_window(backend, label, "document.body.setAttribute('style', 'color: red'), 1", steps.left());
    EXPECT_TRUE(window_shows(backend, label, "window.__violations.length === 1", steps.left()))
        << steps.failed() << ": the collector saw no violation of a refused style attribute";

    // A second connection while the first window is open gets its own window.
    auto second = ask(app, backend, *bridge, "agent-second", once.id, steps);
    ASSERT_NE(second.id, once.id);
    EXPECT_TRUE(app.window(label).has_value());

    steps.step(label +
                   ": \"This connection only\" pressed, the decision, the tools, the window "
                   "closed",
               25s);
    ASSERT_TRUE(press(backend, label, "This connection only", steps));
    EXPECT_TRUE(wait_until([&] { return approval(*bridge, once.id) == ApprovalState::Connection; },
                           steps.left()))
        << steps.failed() << ": the decision \"connection\" did not reach the bridge";
    EXPECT_EQ(read_reply(*once.relay, steps.left())["result"]["tools"].size(), 3u)
        << steps.failed() << ": the tool list";
    EXPECT_TRUE(wait_until([&] { return !app.window(label).has_value(); }, steps.left()))
        << steps.failed() << ": window " << label << " stayed open";

    // Closing the second window answers "not answered": still pending, asked again next time.
    steps.step(label_of(second.id) + ": closed unanswered, the session told", 15s);
    ASSERT_TRUE(app.window(label_of(second.id))->close().ok());
    EXPECT_TRUE(wait_until(
        [&] {
          auto held = bridge->lock();
          auto it = held->sessions.find(second.id);
          return it != held->sessions.end() && !it->second.window_open;
        },
        steps.left()))
        << steps.failed() << ": the session still had its window open";
    EXPECT_EQ(approval(*bridge, second.id), ApprovalState::Pending);
    {
      auto held = bridge->lock();
      bool logged = false;
      for (const auto &e : held->traffic.entries)
        logged = logged || (e.title == "approval not answered" && e.session_id == second.id);
      EXPECT_TRUE(logged);
    }

    // "Deny".
    auto denied = ask(app, backend, *bridge, "agent-deny", second.id, steps);
    steps.step(label_of(denied.id) + ": \"Deny\" pressed, the decision", 15s);
    ASSERT_TRUE(press(backend, label_of(denied.id), "Deny", steps));
    EXPECT_TRUE(wait_until([&] { return approval(*bridge, denied.id) == ApprovalState::Denied; },
                           steps.left()))
        << steps.failed() << ": the decision \"deny\" did not reach the bridge";

    // "Always allow" (last: the program is then allowed for every later connection).
    auto always = ask(app, backend, *bridge, "agent-always", denied.id, steps);
    steps.step(label_of(always.id) +
                   ": no policy violation, \"Always allow\" pressed, the "
                   "decision, the tools",
               25s);
    ASSERT_TRUE(collect_violations(backend, label_of(always.id), steps.left())) << steps.failed();
    ASSERT_TRUE(window_shows(backend, label_of(always.id),
                             "document.querySelectorAll('button').length === 3", steps.left()))
        << steps.failed() << ": three buttons after the reload";
    EXPECT_EQ(violations(backend, label_of(always.id)), json::array());
    ASSERT_TRUE(press(backend, label_of(always.id), "Always allow", steps));
    EXPECT_TRUE(wait_until([&] { return approval(*bridge, always.id) == ApprovalState::Listed; },
                           steps.left()))
        << steps.failed() << ": the decision \"always\" did not reach the bridge";
    EXPECT_EQ(read_reply(*always.relay, steps.left())["result"]["tools"].size(), 3u)
        << steps.failed() << ": the tool list";
    {
      auto held = bridge->lock();
      EXPECT_EQ(held->settings.allowed.size(), 1u);
    }
    steps.step("the shell's end: the relays and the browser ended", 30s);
  });
  steps.done();
  if (HasFailure()) std::cout << "steps:\n" << steps.times();
  EXPECT_TRUE(steps.fits()) << steps.sum_text();
}

}  // namespace
}  // namespace quelt::agent::e2e
