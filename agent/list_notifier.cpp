/*
 * Merges bursts of changes into one delayed pass. schedule_list_changed raises a flag under the
 * bridge lock and spawns a task; after the delay that task runs notify_tools_list_changed, which
 * clears the flag and compares each listed session's current view key with the two keys the
 * session carries.
 */
#include "agent/list_notifier.hpp"

#include "agent/mcp.hpp"
#include "base/async/runtime.hpp"
#include "base/async/sleep.hpp"

namespace quelt::agent {

std::string view_key(const BridgeState &state, bool approved) {
  PageMode mode = page_mode(state.page);
  std::optional<ListedPage> listed;
  if (approved && mode == PageMode::On)
    listed = ListedPage{state.page->page_id, &state.page->tools};
  return std::string(page_mode_name(mode)) + "|" + list_view(listed, approved);
}

void schedule_list_changed(Bridge &bridge) {
  {
    auto held = bridge.lock();
    // A pass still waiting out its delay reads the state when it runs, so it covers this change
    // too.
    if (held->list_changed_pending) return;
    held->list_changed_pending = true;
  }
  // The task owns a reference, so the bridge outlives the delay.
  auto self = bridge.shared_from_this();
  bridge.runtime().spawn([self]() -> asio::awaitable<void> {
    co_await async::sleep_for(self->timings().list_changed_delay);
    notify_tools_list_changed(*self);
  });
}

void notify_tools_list_changed(Bridge &bridge) {
  auto held = bridge.lock();
  BridgeState &state = *held;
  state.list_changed_pending = false;
  bool on = page_mode(state.page) == PageMode::On;
  std::string notification =
      json_io::dump_compact(jsonrpc_notification("notifications/tools/list_changed"));
  std::vector<std::pair<std::uint64_t, std::string>> told;
  for (auto &[id, session] : state.sessions) {
    if (!session.list_key) continue;
    ApprovalState approval = approval_of(session);
    bool approved =
        on && (approval == ApprovalState::Connection || approval == ApprovalState::Listed);
    std::string key = view_key(state, approved);
    if (key == *session.list_key) continue;
    // With A listed and B already announced, a second pass that finds B sends nothing.
    if (session.notified_key && *session.notified_key == key) continue;
    session.notified_key = key;
    session.reply.send(notification);
    told.emplace_back(id, session.client.name);
  }
  for (auto &[id, name] : told)
    record_event(state, LogKind::ListChanged, "notifications/tools/list_changed", id, name);
}

}  // namespace quelt::agent
