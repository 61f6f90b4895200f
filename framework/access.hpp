// The call check that the framework applies to every page call before the command handler.
// The application context supplies the check (its access table); the framework only asks it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::framework {

struct AccessQuery {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  // True when the calling frame shows content that the application serves itself (an origin
  // of one of its registered schemes); false for remote content.
  bool local_content = false;
  // For remote content: the calling frame's origin (the only URL the framework can vouch for).
  std::string_view remote_url;
  // The calling frame's own serialised origin, local or remote (an application may draw the
  // line between its own and foreign content more narrowly than local_content does).
  std::string_view frame_origin;
};

// True admits the call to the command handler; false refuses it with access_refused_text().
using AccessCheck = std::function<bool(const AccessQuery &query)>;

// The framework's own refusal: "Command <name> not allowed by the access table".
std::string access_refused_text(std::string_view command);

// True when `origin` is an http origin without a port whose host, once parsed (and so
// lower-cased), one of `schemes` serves (framework/served_origin.hpp).
bool is_local_origin(std::string_view origin, const std::vector<std::string> &schemes);

}  // namespace quelt::framework
