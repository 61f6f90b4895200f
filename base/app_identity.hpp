// The application's identity, defined once: its identifier (the name of its data folders, its
// agent socket folder and its browser profile) and the origins and start URL of its pages.
#pragma once

namespace quelt {

inline constexpr const char *kAppIdentifier = "com.wextaldb.quelt.desktop";

// The origin of window `main`'s pages and the URL the main window starts at.
inline constexpr const char *kMainOrigin = "http://quelt.localhost";
inline constexpr const char *kMainStartUrl = "http://quelt.localhost/index.html";
// The origin of the agent windows' pages.
inline constexpr const char *kAgentOrigin = "http://queltagent.localhost";

}  // namespace quelt
