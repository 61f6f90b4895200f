// NetFetches: the shared table of the page's HTTP fetches, keyed by fetch id. Registered at
// start-up; the network subsystem gives it its table and operations.
#pragma once

namespace quelt::net {

struct NetFetches {};

}  // namespace quelt::net
