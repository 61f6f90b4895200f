/*
 * Turns an identified connection into a session in the shared BridgeState and takes it out again.
 * Both functions change that state and write its log record under the bridge lock, and tell the
 * user and the page once the lock is released. The approval watch made on connecting is also what
 * a disconnect uses, as its last step, to tell waiters that the session is gone.
 */
#include "agent/sessions.hpp"

#include "agent/notice_texts.hpp"
#include "base/log.hpp"
#include "platform/process_info.hpp"

namespace quelt::agent {

using json_io::OrderedJson;

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::agent::bridge";

// A text in the debug form: in double quotes, quotes and backslashes escaped.
std::string debug_text(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}
}  // namespace

bool pre_approved(const std::vector<AllowedProgram> &allowed, const ClientIdentity &client) {
  // For an interpreter, path and signer identify the interpreter and not the script it runs, so a
  // match would prove too little.
  if (allowed.empty() || !client.signer || client.interpreter) return false;
  for (const auto &entry : allowed)
    if (platform::same_path(entry.path, client.path) && entry.signer_id == client.signer->id)
      return true;
  return false;
}

OpenedSession connect_session(Bridge &bridge, ClientIdentity client, ReplySender reply) {
  std::uint64_t id = bridge.session_counter.fetch_add(1);
  auto closer = std::make_shared<Closer>(1);
  bool listed = false;
  // Copied now because client is moved into the session before the notice needs the name.
  std::string name = client.name;
  {
    auto held = bridge.lock();
    BridgeState &state = *held;
    listed = pre_approved(state.settings.allowed, client);
    // The second member of the cell says whether the session is gone; disconnect_session sets it
    // to true.
    auto approval = std::make_shared<ApprovalWatch>(
        ApprovalCell{listed ? ApprovalState::Listed : ApprovalState::Pending, false});
    QLOG_INFO(kTarget, "agent client {} connected: {} ({}), signer {}, interpreter {}", id,
              client.name, client.path.string(),
              client.signer ? "Some(" + debug_text(client.signer->name) + ")" : "None",
              client.interpreter);
    OrderedJson detail = OrderedJson::object();
    auto path = json_io::path_value(client.path);
    detail["path"] = path.ok() ? *path : OrderedJson(client.path.string());
    detail["signer"] = client.signer ? OrderedJson(*client.signer) : OrderedJson(nullptr);
    detail["interpreter"] = client.interpreter;
    detail["launchedBy"] =
        client.launched_by ? OrderedJson(*client.launched_by) : OrderedJson(nullptr);
    record_event(state, LogKind::Session, listed ? "connected (always allowed)" : "connected", id,
                 client.name, std::move(detail));
    AgentSession session;
    session.client = std::move(client);
    session.approval = std::move(approval);
    session.reply = std::move(reply);
    session.closer = closer;
    session.connected_at = now_ms();
    state.sessions.emplace(id, std::move(session));
  }
  if (listed)
    show_agent_notification(bridge, connection_notice_text(ui_language_index(bridge), name));
  push_clients_to_page(bridge);
  return {id, closer};
}

void disconnect_session(Bridge &bridge, std::uint64_t id) {
  std::optional<AgentSession> removed;
  {
    auto held = bridge.lock();
    auto &sessions = held->sessions;
    auto it = sessions.find(id);
    // An id already removed ends here, so a second call records nothing and closes no window.
    if (it == sessions.end()) return;
    // Moved out before the erase, so the session outlives the lock and its window and watch are
    // handled without holding it.
    removed.emplace(std::move(it->second));
    sessions.erase(it);
    QLOG_INFO(kTarget, "agent client {} disconnected", id);
    record_event(*held, LogKind::Session, "disconnected", id, removed->client.name);
  }
  if (removed->window_open && bridge.console().close_pairing_window)
    bridge.console().close_pairing_window(id);
  push_clients_to_page(bridge);
  // Waiters on the approval learn that the session is gone.
  ApprovalState last = removed->approval->get().value.state;
  removed->approval->set(ApprovalCell{last, true});
}

}  // namespace quelt::agent
