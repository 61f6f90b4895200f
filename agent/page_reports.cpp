/*
 * Applies the page's reports to the bridge state. State and tool reports both pass through
 * note_page_id first, so whichever arrives first from a new page clears what belonged to the
 * previous one. State is changed under the bridge lock, and the follow-up calls to sessions, page
 * and list notifier come after it is released. Answers to tool calls are matched by call id and
 * page id and handed to the waiting channel.
 */
#include "agent/page_reports.hpp"

#include "agent/list_notifier.hpp"
#include "base/log.hpp"

namespace quelt::agent {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::agent::bridge";
}

// Sets sessions approved for one connection back to pending; other approval states are left alone.
// Returns whether there were any, so the caller knows the page's client list needs a push.
bool end_connection_approvals(BridgeState &state) {
  std::vector<std::pair<std::uint64_t, std::string>> ended;
  for (auto &[id, session] : state.sessions) {
    if (approval_of(session) != ApprovalState::Connection) continue;
    set_approval(session, ApprovalState::Pending);
    session.list_snapshot.reset();
    ended.emplace_back(id, session.client.name);
  }
  for (auto &[id, name] : ended)
    record_event(state, LogKind::Session, "approval ended (Quelt locked or reloaded)", id, name);
  return !ended.empty();
}

bool note_page_id(BridgeState &state, const std::string &page_id) {
  // Another report from the same page keeps tools, approvals and pending calls.
  if (state.page && state.page->page_id == page_id) return false;
  bool ended = false;
  if (state.page) {
    QLOG_INFO(kTarget, "Quelt page reloaded");
    record_note(state, "Quelt reloaded");
    ended = end_connection_approvals(state);
  }
  state.page = PageState{page_id, {}, false, false, true};
  // Calls sent to another page will get no answer: closing their channels tells them.
  for (auto it = state.pending_calls.begin(); it != state.pending_calls.end();) {
    if (it->second.page_id != page_id) {
      it->second.answer->close();
      it = state.pending_calls.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

void apply_page_state(Bridge &bridge, const std::string &page_id, bool quelt_ready,
                      bool switched_on, bool locked) {
  bool changed = false;
  bool disconnect_all = false;
  {
    auto held = bridge.lock();
    BridgeState &state = *held;
    const auto &before = state.page;
    // These two must be read before note_page_id: `before` refers to the stored page state itself,
    // which that call may replace.
    bool was_active = before && before->quelt_ready && !before->locked;
    bool was_on = before && before->quelt_ready && before->switched_on;
    bool ended_by_reload = note_page_id(state, page_id);
    state.page->quelt_ready = quelt_ready;
    state.page->switched_on = switched_on;
    state.page->locked = locked;
    if (ended_by_reload) {
      changed = true;
    } else {
      if (was_active && locked) {
        record_note(state, "Quelt locked");
        changed = end_connection_approvals(state);
      }
      // A page that is not ready does not count as switched off, so agents stay connected while it
      // reports that.
      if (was_on && quelt_ready && !switched_on) {
        record_note(state, "agent tools switched off in Quelt");
        disconnect_all = true;
      } else if (!was_on && quelt_ready && switched_on) {
        record_note(state, "agent tools switched on in Quelt");
      }
    }
  }
  if (disconnect_all) {
    QLOG_INFO(kTarget, "agent tools switched off in Quelt: disconnecting agents");
    disconnect_sessions(bridge, std::nullopt);
  }
  if (changed) {
    QLOG_INFO(kTarget, "Quelt locked: approvals for single connections ended");
    push_clients_to_page(bridge);
  }
  // This takes the bridge lock itself, so it has to stay outside the block above, which holds the
  // same lock.
  schedule_list_changed(bridge);
}

void set_page_tools(Bridge &bridge, const std::string &page_id, std::vector<PageTool> tools) {
  bool ended_by_reload = false;
  {
    auto held = bridge.lock();
    ended_by_reload = note_page_id(*held, page_id);
    held->page->tools = std::move(tools);
  }
  if (ended_by_reload) push_clients_to_page(bridge);
  schedule_list_changed(bridge);
}

void deliver_tool_result(Bridge &bridge, const std::string &call_id, const std::string &page_id,
                         PageAnswer answer) {
  auto held = bridge.lock();
  auto &pending = held->pending_calls;
  auto it = pending.find(call_id);
  // An answer to an unknown or already answered call, or from a page other than the one asked, is
  // dropped.
  if (it == pending.end() || it->second.page_id != page_id) return;
  // The channel is moved out first because erasing the entry destroys it. With the entry gone, a
  // second answer for the same call finds nothing.
  auto channel = std::move(it->second.answer);
  pending.erase(it);
  channel->try_send(std::move(answer));
}

PageAnswer page_answer(bool ok, std::optional<json_io::OrderedJson> result,
                       std::optional<std::string> error, bool stale) {
  // Success wins over the other arguments, and stale wins over a plain error.
  if (ok) return PageOk{result ? std::move(*result) : json_io::OrderedJson(nullptr)};
  std::string text = error.value_or("");
  if (stale) return PageStale{std::move(text)};
  return PageError{std::move(text)};
}

}  // namespace quelt::agent
