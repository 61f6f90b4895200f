// The call check that the framework applies to every page call before the command handler.
// The application context supplies the check (its access table); the framework only asks it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quelt::framework {

struct AccessQuery {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  // The calling frame's own serialised origin, as the browser reported it (the only URL the
  // framework can vouch for; "null" for an opaque one). The application decides from it whether
  // the caller is its own content or remote.
  std::string_view frame_origin;
};

// True admits the call to the command handler; false refuses it with access_refused_text().
using AccessCheck = std::function<bool(const AccessQuery &query)>;

// The framework's own refusal: "Command <name> not allowed by the access table".
std::string access_refused_text(std::string_view command);

}  // namespace quelt::framework
