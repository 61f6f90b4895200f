// NetSockets: the shared table of the page's TCP/TLS sockets, keyed by socket id. Registered at
// start-up; the network subsystem gives it its table and operations.
#pragma once

namespace quelt::net {

struct NetSockets {};

}  // namespace quelt::net
