/*
 * Serves the window's requests about agent connections: it describes sessions, changes the agent
 * settings and reads or clears the log. Functions given a Bridge take its lock themselves, whereas
 * session_rows works on a state its caller already holds. Settings are changed in memory first and
 * then saved; a failed save is logged and the new value stays in force.
 */
#include "agent/window_services.hpp"

#include <algorithm>

#include "agent/list_notifier.hpp"
#include "base/log.hpp"

namespace quelt::agent {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::agent::bridge";

// The identity as JSON; a path that is not UTF-8 keeps its bytes, which the JSON writer shows
// as replacement characters.
OrderedJson identity_value(const ClientIdentity &client) {
  // When writing fails, the identity is written again with "?" as its path, and the real bytes
  // then replace that member. The second write is dereferenced unchecked, so the path must be the
  // only part that can make it fail.
  auto value = write_json(client);
  if (value.ok()) return std::move(value).value();
  ClientIdentity shown = client;
  shown.path = "?";
  OrderedJson out = *write_json(shown);
  out["path"] = client.path.string();
  return out;
}

void save_logged(const Bridge &bridge, const BridgeState &state) {
  if (Status saved = save_agent_settings(bridge.data_folder(), state.settings); !saved.ok())
    QLOG_ERROR(kTarget, "saving agent settings failed: {}", saved.error());
}

}  // namespace

std::optional<OrderedJson> pairing_info(Bridge &bridge, std::uint64_t id) {
  auto held = bridge.lock();
  auto it = held->sessions.find(id);
  if (it == held->sessions.end()) return std::nullopt;
  const AgentSession &session = it->second;
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["client"] = identity_value(session.client);
  out["clientInfo"] =
      session.client_info ? OrderedJson(*session.client_info) : OrderedJson(nullptr);
  // Needs a known signer and a program that is not marked as an interpreter.
  out["listable"] = session.client.signer.has_value() && !session.client.interpreter;
  out["pending"] = approval_of(session) == ApprovalState::Pending;
  return out;
}

OrderedJson session_rows(const BridgeState &state) {
  // Ids are collected and sorted so that rows come in ascending id order, whatever order the
  // session container has.
  std::vector<std::uint64_t> ids;
  for (const auto &[id, session] : state.sessions) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  OrderedJson rows = OrderedJson::array();
  for (auto id : ids) {
    const AgentSession &session = state.sessions.at(id);
    OrderedJson row = OrderedJson::object();
    row["id"] = id;
    row["client"] = identity_value(session.client);
    row["clientInfo"] =
        session.client_info ? OrderedJson(*session.client_info) : OrderedJson(nullptr);
    row["approval"] = approval_state_text(approval_of(session));
    row["connectedAt"] = session.connected_at;
    row["calls"] = session.calls;
    rows.push_back(std::move(row));
  }
  return rows;
}

void set_record_payloads(Bridge &bridge, bool on) {
  auto held = bridge.lock();
  held->settings.record_payloads = on;
  save_logged(bridge, *held);
  record_note(*held, on ? "recording payloads on" : "recording payloads off");
}

void remove_allowed_program(Bridge &bridge, const std::string &path) {
  {
    auto held = bridge.lock();
    BridgeState &state = *held;
    std::erase_if(state.settings.allowed,
                  [&](const AllowedProgram &p) { return p.path.string() == path; });
    save_logged(bridge, state);
    for (auto &[id, session] : state.sessions) {
      // Only sessions approved through the list and running from this path fall back to Pending;
      // other approval states stay. Dropping the snapshot ends what the earlier listing allowed.
      if (approval_of(session) != ApprovalState::Listed || session.client.path.string() != path)
        continue;
      set_approval(session, ApprovalState::Pending);
      session.list_snapshot.reset();
    }
  }
  // Both calls take the Bridge itself and run after the block above has released its lock.
  push_clients_to_page(bridge);
  schedule_list_changed(bridge);
}

// Returns the full entry with its payloads, which log_entry_view leaves out; nothing when the id
// is no longer in the log.
std::optional<OrderedJson> traffic_log_entry(Bridge &bridge, std::uint64_t entry_id) {
  auto held = bridge.lock();
  for (const auto &entry : held->traffic.entries)
    if (entry.id == entry_id) return OrderedJson(entry);
  return std::nullopt;
}

void clear_bridge_log(Bridge &bridge) {
  auto held = bridge.lock();
  clear_traffic_log(held->traffic, now_ms());
}

}  // namespace quelt::agent
