// The application's identity, defined once: its identifier (the name of its data folders, its
// agent socket folder and its browser profile) and the origins and start URL of its pages.
#pragma once

#include <optional>
#include <string_view>

namespace quelt {

inline constexpr const char *kAppIdentifier = "com.wextaldb.quelt.desktop";

// The origin of window `main`'s pages and the URL the main window starts at.
inline constexpr const char *kMainOrigin = "http://quelt.localhost";
inline constexpr const char *kMainStartUrl = "http://quelt.localhost/index.html";
// The origin of the agent windows' pages.
inline constexpr const char *kAgentOrigin = "http://queltagent.localhost";

// The two classes of the program's own windows: window `main`, and the agent windows
// (`agent-settings`, `agent-pairing-<id>`).
enum class WindowClass { Main, Agent };

// The one origin decision: the class of windows whose own pages are served on `origin`, a
// serialised origin compared byte for byte; none for every other origin (hosted apps and the
// relay host, other schemes, ports or spellings, "null"). The access check counts a caller as
// the program's own content exactly when there is a class; the window gate requires the class of
// the command.
constexpr std::optional<WindowClass> own_page_class(std::string_view origin) {
  if (origin == kMainOrigin) return WindowClass::Main;
  if (origin == kAgentOrigin) return WindowClass::Agent;
  return std::nullopt;
}

}  // namespace quelt
