// Bridge: the shared state of agent access (connected agent sessions, approvals, the page's
// tools, the traffic log), and LastExport: the path of the last traffic-log export. Registered by
// the agent server's start in the setup step; the agent subsystem gives them their content and
// operations.
#pragma once

namespace quelt::agent {

struct Bridge {};
struct LastExport {};

}  // namespace quelt::agent
