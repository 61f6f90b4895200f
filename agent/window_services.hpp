// What the agent windows read and change through the bridge: one connection's details for its
// approval window, the session rows, payload recording, removal from the always-allowed list,
// one traffic-log entry, and clearing the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/bridge.hpp"
#include "agent/mcp.hpp"

namespace quelt::agent {

std::optional<OrderedJson> pairing_info(Bridge &bridge, std::uint64_t session);
// The rows of every session of the locked state, sorted by id.
OrderedJson session_rows(const BridgeState &state);
void set_record_payloads(Bridge &bridge, bool on);
void remove_allowed_program(Bridge &bridge, const std::string &path);
std::optional<OrderedJson> traffic_log_entry(Bridge &bridge, std::uint64_t entry_id);
void clear_bridge_log(Bridge &bridge);

}  // namespace quelt::agent
