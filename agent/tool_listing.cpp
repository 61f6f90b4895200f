/*
 * Answers the handshake, listing and status requests of one agent session and judges later calls
 * against what that session was told. A listing leaves a snapshot of the page id and tool hashes
 * in the session, and stale_tool_message compares such a snapshot with the current page. The
 * handlers that take a Bridge read session and page under one hold of its lock, so an answer
 * describes a single state. Initialize and list requests also go into the traffic log.
 */
#include "agent/tool_listing.hpp"

#include "agent/list_notifier.hpp"
#include "base/utf8_prefix.hpp"

namespace quelt::agent {

// An initialize without a name clears the one kept before, because the field is reset first. An
// unknown session stores and logs nothing.
void record_client_info(Bridge &bridge, std::uint64_t id, std::optional<std::string> name) {
  auto held = bridge.lock();
  auto &sessions = held->sessions;
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  it->second.client_info.reset();
  if (name) it->second.client_info = std::string(utf8_prefix(*name, kClientInfoChars));
  OrderedJson detail = OrderedJson::object();
  detail["clientInfo"] =
      it->second.client_info ? OrderedJson(*it->second.client_info) : OrderedJson(nullptr);
  record_event(*held, LogKind::Session, "initialize", id, it->second.client.name,
               std::move(detail));
}

OrderedJson list_tools_for_session(Bridge &bridge, std::uint64_t id, bool approved) {
  auto held = bridge.lock();
  BridgeState &state = *held;
  // Page tools need both the caller's approval and page mode On. The reads through state.page
  // below rely on On implying that a page is present.
  bool offered = approved && page_mode(state.page) == PageMode::On;
  OrderedJson tools = OrderedJson::array();
  tools.push_back(status_tool_descriptor());
  if (offered) page_tool_descriptor(state.page->tools, tools);
  std::string key = view_key(state, approved);
  std::string client = "?";
  auto it = state.sessions.find(id);
  if (it != state.sessions.end()) {
    AgentSession &session = it->second;
    // Dropped first, so a listing with the status tool alone leaves no snapshot of an earlier,
    // fuller one to check calls against.
    session.list_snapshot.reset();
    if (offered) {
      ListSnapshot snapshot{state.page->page_id, {}};
      for (const auto &tool : state.page->tools) snapshot.tools[tool.name] = tool.hash;
      session.list_snapshot = std::move(snapshot);
    }
    // Set under the same lock as the snapshot, so key and snapshot describe the same view.
    session.list_key = key;
    session.notified_key.reset();
    client = session.client.name;
  }
  // The count includes the status tool: three page descriptors are logged as "4 tools".
  std::string title = offered ? "tools/list \u2192 " + std::to_string(tools.size()) + " tools"
                              : "tools/list \u2192 status tool only";
  OrderedJson detail = OrderedJson::object();
  detail["approved"] = approved;
  OrderedJson names = OrderedJson::array();
  for (const auto &d : tools) {
    auto name = d.find("name");
    if (name != d.end() && name->is_string()) names.push_back(*name);
  }
  detail["tools"] = std::move(names);
  record_event(state, LogKind::ToolsList, std::move(title), id, client, std::move(detail));
  OrderedJson out = OrderedJson::object();
  out["tools"] = std::move(tools);
  return out;
}

OrderedJson desktop_status_result(Bridge &bridge, std::uint64_t id) {
  OrderedJson status = OrderedJson::object();
  {
    auto held = bridge.lock();
    BridgeState &state = *held;
    OrderedJson hints = OrderedJson::array();
    OrderedJson approval = nullptr;
    auto it = state.sessions.find(id);
    if (it != state.sessions.end()) {
      ApprovalState a = approval_of(it->second);
      approval = approval_state_text(a);
      if (a == ApprovalState::Pending)
        hints.push_back(
            "The user has not approved this connection yet; Quelt asks when you list or call its "
            "tools.");
      else if (a == ApprovalState::Denied)
        hints.push_back("The user declined this connection. They can allow it when you reconnect.");
    }
    // A missing page or one still starting gives a single hint. Only a ready page is asked about
    // its switch and lock, and it can give both hints.
    const auto &page = state.page;
    if (!page) {
      hints.push_back("Quelt's window is not loaded.");
    } else if (!page->quelt_ready) {
      hints.push_back("Quelt is still starting.");
    } else {
      if (!page->switched_on)
        hints.push_back(
            "In Quelt, Settings \u2192 General \u2192 \"Offer agent tools\" is off; the user has "
            "to "
            "switch it on.");
      if (page->locked)
        hints.push_back(
            "Quelt is locked; the user has to unlock it. Tools answer LOCKED until then.");
    }
    status["accessEnabled"] = page_mode(page) == PageMode::On;
    status["approval"] = std::move(approval);
    status["queltLoaded"] = page.has_value();
    status["toolsSwitchedOnInQuelt"] = page ? page->switched_on : false;
    // Without a page the report says locked, switched off and zero tools.
    status["locked"] = page ? page->locked : true;
    status["toolCount"] = page ? page->tools.size() : 0;
    status["hints"] = std::move(hints);
  }
  return tool_value_result(std::move(status));
}

// Compares name, then page id, then hash. If "a" was listed with hash h1 and the same page now has
// "a" with h2, the loop breaks and the last message is returned; with h1 still in place the caller
// gets a copy of the current tool.
std::variant<PageTool, std::string> stale_tool_message(const std::optional<PageState> &page,
                                                       const ListSnapshot &snapshot,
                                                       const std::string &tool) {
  auto listed = snapshot.tools.find(tool);
  if (listed == snapshot.tools.end())
    return "\"" + tool + "\" was not in the tool list you received.";
  if (!page || page->page_id != snapshot.page_id)
    return std::string("Quelt was reloaded since you listed its tools.");
  for (const auto &current : page->tools) {
    if (current.name != tool) continue;
    if (current.hash != listed->second) break;
    return current;
  }
  return "\"" + tool + "\" changed or was removed in Quelt since you listed it.";
}

}  // namespace quelt::agent
