// OAuthSessions: the shared table of the page's sign-in sessions, keyed by session id.
// Registered at start-up; the network subsystem gives it its table and operations.
#pragma once

namespace quelt::net {

struct OAuthSessions {};

}  // namespace quelt::net
