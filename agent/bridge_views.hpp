// Read-only views of the bridge for the agent windows: the state object and the text of a
// traffic-log export ("json": an indented document; "ndjson": one entry per line).
#pragma once

#include <string>

#include "agent/bridge.hpp"
#include "agent/mcp.hpp"

namespace quelt::agent {

OrderedJson bridge_ui_state(Bridge &bridge);
std::string export_traffic_document(Bridge &bridge, bool ndjson, bool redact);

}  // namespace quelt::agent
