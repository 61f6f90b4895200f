// What the page in window `main` reports to the bridge: its state, its tools and the answers
// to tool calls. A reload (a new page id) and a lock end the approvals given for one
// connection; switching the agent tools off disconnects every agent.
#pragma once

#include <string>
#include <vector>

#include "agent/bridge.hpp"

namespace quelt::agent {

void apply_page_state(Bridge &bridge, const std::string &page_id, bool quelt_ready,
                      bool switched_on, bool locked);
void set_page_tools(Bridge &bridge, const std::string &page_id, std::vector<PageTool> tools);
void deliver_tool_result(Bridge &bridge, const std::string &call_id, const std::string &page_id,
                         PageAnswer answer);
// The answer of agent_tool_result's arguments: ok gives the result (null when absent); not ok
// gives stale or error with the error text (empty when absent).
PageAnswer page_answer(bool ok, std::optional<json_io::OrderedJson> result,
                       std::optional<std::string> error, bool stale);

// Internal steps on the locked state.
bool note_page_id(BridgeState &state, const std::string &page_id);
bool end_connection_approvals(BridgeState &state);

}  // namespace quelt::agent
