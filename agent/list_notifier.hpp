// Telling sessions that their tool list changed: callers only schedule; one pass, a short
// delay later, compares every session's current view with what it last listed and sends
// "notifications/tools/list_changed" at most once per new view.
#pragma once

#include <string>

#include "agent/bridge.hpp"

namespace quelt::agent {

// The view key "<mode>|<list_view>" of a session of the locked state with this approval.
std::string view_key(const BridgeState &state, bool approved_session);

// Schedules a pass unless one is already scheduled; returns at once.
void schedule_list_changed(Bridge &bridge);
// One pass (run by the scheduled task after the delay).
void notify_tools_list_changed(Bridge &bridge);

}  // namespace quelt::agent
