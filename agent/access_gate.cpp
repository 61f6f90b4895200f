/*
 * Holds a tool request until the page is ready and the user has approved its session, and applies
 * the user's answer. await_tool_access polls the page state, reads the session's approval and,
 * while that is pending, opens the approval window and waits on the session's watch.
 * decide_approval writes the answer into the same watch, which wakes the waiting requests. The two
 * are tied by window_open: the first sets it, the second requires it and clears it. The bridge
 * lock is released before each wait and each console call.
 */
#include "agent/access_gate.hpp"

#include "agent/list_notifier.hpp"
#include "agent/notice_texts.hpp"
#include "base/async/sleep.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "platform/process_info.hpp"

namespace quelt::agent {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::agent::bridge";

const char *decision_title(ApprovalState state) {
  switch (state) {
    case ApprovalState::Pending:
      return "approval not answered";
    case ApprovalState::Connection:
      return "allowed for this connection";
    case ApprovalState::Listed:
      return "always allowed by the user";
    case ApprovalState::Denied:
      return "denied by the user";
  }
  return "approval not answered";
}
}  // namespace

asio::awaitable<GateResult> await_tool_access(std::shared_ptr<Bridge> bridge, std::uint64_t id) {
  const auto &t = bridge->timings();
  auto deadline = std::chrono::steady_clock::now() + t.page_wait;
  for (;;) {
    {
      // The inner scope gives the lock back before the sleep below, because it must not be held
      // across a wait.
      auto held = bridge->lock();
      const auto &page = held->page;
      if (page && page->quelt_ready) break;
    }
    // Running out of time is no error here: if the page is still not ready, the mode check below
    // answers Starting.
    if (std::chrono::steady_clock::now() >= deadline) break;
    co_await async::sleep_for(t.page_poll);
  }
  std::shared_ptr<ApprovalWatch> cell;
  std::uint64_t seen = 0;
  bool window_was_open = false;
  ClientIdentity client;
  {
    auto held = bridge->lock();
    BridgeState &state = *held;
    PageMode mode = page_mode(state.page);
    if (mode == PageMode::Starting) co_return GateWord::Starting;
    if (mode == PageMode::Off) co_return GateWord::Disabled;
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) co_return GateWord::Gone;
    AgentSession &session = it->second;
    auto current = session.approval->get();
    if (current.value.state != ApprovalState::Pending) co_return current.value.state;
    // Read and set under one lock, so of two requests arriving together just one finds false and
    // opens the window, while the other only waits.
    window_was_open = session.window_open;
    session.window_open = true;
    cell = session.approval;
    seen = current.version;
    client = session.client;
  }
  if (!window_was_open) {
    std::optional<std::string> info;
    {
      auto held = bridge->lock();
      auto it = held->sessions.find(id);
      if (it != held->sessions.end()) info = it->second.client_info;
    }
    if (bridge->console().open_pairing_window)
      bridge->console().open_pairing_window(id, client, info);
    show_agent_notification(*bridge,
                            access_request_notice_text(ui_language_index(*bridge), client.name));
  }
  // Set once for the whole wait: with approval_wait at 120 s, a change after 50 s that leaves the
  // state Pending leaves 70 s, not another 120 s.
  auto wait_deadline = std::chrono::steady_clock::now() + t.approval_wait;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= wait_deadline) break;
    auto next = co_await cell->changed_for(seen, wait_deadline - now);
    if (!next) break;
    seen = next->version;
    if (next->value.gone) co_return GateWord::Gone;
    if (next->value.state != ApprovalState::Pending) co_return next->value.state;
  }
  // The wait may have ended just as the answer came.
  auto last = cell->get().value;
  if (last.gone) co_return GateWord::Gone;
  if (last.state != ApprovalState::Pending) co_return last.state;
  // Keeps the approval Pending but clears window_open, so that the session's next request asks the
  // user again.
  decide_approval(*bridge, id, kDecideUnanswered);
  co_return ApprovalState::Pending;
}

void decide_approval(Bridge &bridge, std::uint64_t id, std::uint8_t code) {
  ApprovalState decided = ApprovalState::Denied;
  std::string name;
  {
    auto held = bridge.lock();
    BridgeState &state = *held;
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return;
    AgentSession &session = it->second;
    // Only a session that was asked and not answered yet takes a decision.
    if (!session.window_open || approval_of(session) != ApprovalState::Pending) return;
    session.window_open = false;
    const ClientIdentity &client = session.client;
    name = client.name;
    // Listing needs a signer, a program that is no interpreter and a path that can be written as
    // JSON. If one is missing, kDecideAlways approves this connection alone.
    bool listable = client.signer && !client.interpreter && json_io::path_value(client.path).ok();
    switch (code) {
      case kDecideUnanswered:
        decided = ApprovalState::Pending;
        break;
      case kDecideConnection:
        decided = ApprovalState::Connection;
        break;
      case kDecideAlways:
        decided = listable ? ApprovalState::Listed : ApprovalState::Connection;
        break;
      default:
        decided = ApprovalState::Denied;
        break;
    }
    if (decided != ApprovalState::Pending) set_approval(session, decided);
    if (decided == ApprovalState::Listed) {
      AllowedProgram entry{client.name, client.path, client.signer->name, client.signer->id,
                           now_ms()};
      auto &allowed = state.settings.allowed;
      // Entries for the same path go first, so a program approved again is listed once, with its
      // new signer and time.
      std::erase_if(allowed, [&](const AllowedProgram &p) {
        return platform::same_path(p.path, entry.path);
      });
      allowed.push_back(std::move(entry));
      // A failed save is logged and nothing is rolled back: the list in memory and the approval
      // hold for this run.
      if (Status saved = save_agent_settings(bridge.data_folder(), state.settings); !saved.ok())
        QLOG_ERROR(kTarget, "saving agent settings failed: {}", saved.error());
    }
    record_event(state, LogKind::Session, decision_title(decided), id, name);
  }
  // The block above has released the lock by now, which push_clients_to_page needs because it
  // takes the lock itself.
  if (bridge.console().close_pairing_window) bridge.console().close_pairing_window(id);
  if (decided == ApprovalState::Connection || decided == ApprovalState::Listed)
    show_agent_notification(bridge, connection_notice_text(ui_language_index(bridge), name));
  push_clients_to_page(bridge);
  schedule_list_changed(bridge);
}

}  // namespace quelt::agent
