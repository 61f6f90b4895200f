/*
 * Keeps the shared state of agent access and the small operations other code runs on it. Functions
 * taking a BridgeState or an AgentSession expect the caller to hold the bridge lock, while
 * disconnect_sessions and push_clients_to_page take a Bridge and lock it themselves, so they must
 * not be called with the lock held. Replies to an agent go through ReplySender, which charges each
 * line to the connection's memory budget. Approval changes go through the session's watch, where
 * waiting requests see them.
 */
#include "agent/bridge.hpp"

#include "agent/memory_budget.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"

namespace quelt::agent {

using json_io::OrderedJson;

namespace {
constexpr const char *kUiTarget = "quelt_desktop_lib::agent::ui";
}

// A page that has not reported, or is not ready yet, counts as Starting even if its switch is on;
// the switch matters only once it is ready.
PageMode page_mode(const std::optional<PageState> &page) {
  if (!page || !page->quelt_ready) return PageMode::Starting;
  return page->switched_on ? PageMode::On : PageMode::Off;
}

const char *page_mode_name(PageMode mode) {
  switch (mode) {
    case PageMode::Starting:
      return "Starting";
    case PageMode::Off:
      return "Off";
    case PageMode::On:
      return "On";
  }
  return "Starting";
}

// Shared by the copies of one ReplySender; when the last copy goes, the destructor closes the
// queue. It cannot be copied, since a second token would close the queue while senders still use
// it.
struct ReplySender::Token {
  Token(std::shared_ptr<ReplyQueue> q, std::shared_ptr<ConnectionMemory> m)
      : queue(std::move(q)), memory(std::move(m)) {}
  Token(const Token &) = delete;
  Token &operator=(const Token &) = delete;
  ~Token() { queue->close(); }
  std::shared_ptr<ReplyQueue> queue;
  std::shared_ptr<ConnectionMemory> memory;
};

ReplySender::ReplySender(std::shared_ptr<ReplyQueue> queue,
                         std::shared_ptr<ConnectionMemory> memory)
    : token_(std::make_shared<Token>(std::move(queue), std::move(memory))) {}

// A default-made sender has no token and answers false. The cost is computed before the line is
// moved into the queue, and is given back if the queue does not accept it.
bool ReplySender::send(std::string line) const {
  if (!token_) return false;
  // Taken before the line is queued, so that the writer never gives back more than was taken.
  const size_t cost = line.size() + kQueuedLineOverhead;
  if (token_->memory) token_->memory->take_anyway(cost);
  if (token_->queue->try_send(std::move(line)) == async::SendStatus::Sent) return true;
  if (token_->memory) token_->memory->give_back(cost);
  return false;
}

Bridge::Bridge(std::filesystem::path data_folder, async::Runtime &runtime, MainWindowPort window,
               ConsolePort console, BridgeTimings timings, BridgeLimits limits)
    : data_folder_(std::move(data_folder)),
      runtime_(runtime),
      window_(std::move(window)),
      console_(std::move(console)),
      timings_(timings),
      limits_(limits) {}

std::shared_ptr<Bridge> new_bridge(std::filesystem::path data_folder, async::Runtime &runtime,
                                   MainWindowPort window, ConsolePort console,
                                   BridgeTimings timings, BridgeLimits limits) {
  auto bridge = std::make_shared<Bridge>(std::move(data_folder), runtime, std::move(window),
                                         std::move(console), timings, limits);
  {
    auto held = bridge->lock();
    held->settings = load_agent_settings(bridge->data_folder());
    held->traffic = new_traffic_log(now_ms());
  }
  return bridge;
}

// Without an id, every session is told to close. The sessions stay in the map here; this only
// signals their closers.
void disconnect_sessions(Bridge &bridge, std::optional<std::uint64_t> id) {
  auto held = bridge.lock();
  for (auto &[session_id, session] : held->sessions) {
    if (id && *id != session_id) continue;
    // Signalled and closed: a signal taken by a receive that lost a race would be gone, a
    // closed channel stays closed for the reader to see.
    session.closer->try_send(1);
    session.closer->close();
  }
}

ApprovalState approval_of(const AgentSession &session) {
  return session.approval->get().value.state;
}

// Replaces the whole cell and so also sets gone to false; use it only on a session that is still
// in the map.
void set_approval(AgentSession &session, ApprovalState state) {
  session.approval->set(ApprovalCell{state, false});
}

// Session 3 named "Goose" gives the row {"id":3,"name":"Goose"}; pending and denied sessions are
// left out. The && in the script makes it do nothing on a page that has not defined the hook. Rows
// follow the map's order, which is unspecified.
std::string clients_script(const BridgeState &state) {
  OrderedJson rows = OrderedJson::array();
  for (const auto &[id, session] : state.sessions) {
    ApprovalState approval = approval_of(session);
    if (approval != ApprovalState::Connection && approval != ApprovalState::Listed) continue;
    OrderedJson row = OrderedJson::object();
    row["id"] = id;
    row["name"] = session.client.name;
    rows.push_back(std::move(row));
  }
  return "window.__queltDesktopAgentClients && window.__queltDesktopAgentClients(" +
         json_io::dump_compact(rows) + ");";
}

// The script is handed over with the lock still held, so two pushes reach the page in the order of
// the states they describe. The eval function must therefore not lock the bridge itself. Its
// result is dropped.
void push_clients_to_page(Bridge &bridge) {
  auto held = bridge.lock();
  std::string script = clients_script(*held);
  if (bridge.window().eval) (void)bridge.window().eval(script);
}

void record_event(BridgeState &state, LogKind kind, std::string title,
                  std::optional<std::uint64_t> session_id, std::optional<std::string> client,
                  std::optional<OrderedJson> detail) {
  LogEntry entry;
  entry.kind = kind;
  entry.status = LogStatus::Info;
  entry.title = std::move(title);
  entry.session_id = session_id;
  entry.client = std::move(client);
  entry.detail = std::move(detail);
  push_log_entry(state.traffic, std::move(entry), now_ms());
}

void record_note(BridgeState &state, std::string title) {
  record_event(state, LogKind::Note, std::move(title));
}

void show_agent_notification(const Bridge &bridge, const std::string &text) {
  if (!bridge.console().notify) {
    QLOG_INFO(kUiTarget, "agent ui: notice: {}", text);
    return;
  }
  if (Status shown = bridge.console().notify(text); !shown.ok())
    QLOG_WARN(kUiTarget, "agent ui: notification failed: {}", shown.error());
}

// An index outside 0 to 7 falls back to 0, English: both -1 and 8 give 0.
int ui_language_index(const Bridge &bridge) {
  if (!bridge.console().language_index) return 0;
  int index = bridge.console().language_index();
  return index < 0 || index > 7 ? 0 : index;
}

}  // namespace quelt::agent
