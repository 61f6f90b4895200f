// Helpers of the running-shell agent tests: the web application's agent side in window `main`,
// agents that connect through the stand-in quelt-mcp, and scripts run in the agent windows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/bridge.hpp"
#include "platform/agent_socket.hpp"
#include "platform/folders.hpp"
#include "tests/agent/e2e/page_agent_tools.hpp"
#include "tests/agent/relay_process.hpp"
#include "tests/app/e2e/shell_page.hpp"

namespace quelt::agent::e2e {

using namespace std::chrono_literals;
using app::e2e::ChromiumBackend;
using json = nlohmann::json;

// Window `main` ready, the page's agent side registered and reported to the bridge, each
// within `limit`.
inline bool page_agent_ready(framework::Application &app, ChromiumBackend &backend,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (!app::e2e::wait_for_page(backend)) return false;
  if (app::e2e::run_scenario(backend, testing::kPageAgentTools, limit) != json{{"value", "ready"}})
    return false;
  auto bridge = app.state<Bridge>();
  return bridge && app::e2e::wait_until(
                       [&] {
                         auto held = bridge->lock();
                         const auto &page = held->page;
                         return page_mode(page) == PageMode::On && page->tools.size() == 2;
                       },
                       limit);
}

// Starts the stand-in quelt-mcp beside this program through the small stand-in agent client
// (agent-client beside it), connected to the shell's agent socket.
inline bool start_agent(testing::RelayProcess &relay) {
  auto socket = platform::agent_socket_path(false);
  auto folder = platform::executable_dir();
  return socket.ok() && folder.ok() &&
         relay.start((*folder / "quelt-mcp").string(), {socket->string()},
                     (*folder / "agent-client").string());
}

// An agent connected through the stand-in quelt-mcp, initialized as `name` (its answer within
// `limit`).
inline std::unique_ptr<testing::RelayProcess> connect_agent(
    const std::string &name, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto relay = std::make_unique<testing::RelayProcess>();
  if (!start_agent(*relay)) return nullptr;
  json init = {{"jsonrpc", "2.0"},
               {"id", 1},
               {"method", "initialize"},
               {"params", {{"clientInfo", {{"name", name}}}}}};
  if (!relay->send_line(init.dump()) || !relay->read_line(limit)) return nullptr;
  return relay;
}

// The newest session after `after` whose approval window is open (0 when none comes within
// `limit`).
inline std::uint64_t asking_session(Bridge &bridge, std::uint64_t after = 0,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::uint64_t found = 0;
  app::e2e::wait_until(
      [&] {
        auto held = bridge.lock();
        for (const auto &[id, s] : held->sessions)
          if (s.window_open && id > after) found = std::max(found, id);
        return found != 0;
      },
      limit);
  return found;
}

inline json read_reply(testing::RelayProcess &relay,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto line = relay.read_line(limit);
  return line ? json::parse(*line, nullptr, false) : json();
}

// Runs `expression` in the window `label` (awaiting a promise); the value, or {"thrown": ...}.
inline json in_window(ChromiumBackend &backend, const std::string &label,
                      const std::string &expression,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto value = backend.evaluate(label, expression, limit);
  if (!value.ok()) return {{"thrown", value.error()}};
  return *value;
}

// Waits until `condition` (an expression) is true in the window `label`.
inline bool window_shows(ChromiumBackend &backend, const std::string &label,
                         const std::string &condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return app::e2e::wait_until(
      [&] {
        auto v = backend.evaluate(label, "!!(" + condition + ")", 5s);
        return v.ok() && v->is_boolean() && v->get<bool>();
      },
      limit);
}

// Content-security violations of a window: a collector is put in front of every later document
// of the window and the page is loaded again; violations() reads what it caught.
inline bool collect_violations(ChromiumBackend &backend, const std::string &label,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const std::string collector =
      "window.__violations = []; document.addEventListener('securitypolicyviolation', e => "
      "window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));";
  if (!backend
           .devtools_call(label, "Page.addScriptToEvaluateOnNewDocument", {{"source", collector}},
                          limit)
           .ok())
    return false;
  if (!backend.devtools_call(label, "Page.reload", json::object(), limit).ok()) return false;
  return window_shows(backend, label,
                      "Array.isArray(window.__violations) && document.readyState === 'complete'",
                      limit);
}
inline json violations(ChromiumBackend &backend, const std::string &label) {
  return in_window(backend, label, "window.__violations");
}

}  // namespace quelt::agent::e2e
