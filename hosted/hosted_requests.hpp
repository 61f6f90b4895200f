// HostedRequests: the shared table of hosted-app requests that wait for the page's answer.
// Registered empty by the setup step; the hosted-apps subsystem gives it its table and
// operations.
#pragma once

namespace quelt::hosted {

struct HostedRequests {};

}  // namespace quelt::hosted
