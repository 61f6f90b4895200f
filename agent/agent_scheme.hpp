// The `queltagent` scheme (http://queltagent.localhost): the agent windows' page files, served
// only to the agent windows, every answer with the same security headers.
#pragma once

#include <string_view>

#include "framework/scheme.hpp"

namespace quelt::agent {

// The content-security policy of every answer: the pages' own scripts and styles, images of
// their own and data: URLs, network only to the framework's IPC channel.
inline constexpr std::string_view kAgentPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src "
    "ipc: http://ipc.localhost; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Whether `label` names an agent window: exactly "agent-settings", or beginning with
// "agent-pairing-" (the bare prefix too).
bool is_agent_window_label(std::string_view label);

framework::SchemeResponse agent_asset_response(int status, std::string_view mime,
                                               std::string_view body);

// The answer to a request of the web view `label` for `uri`: 403 "forbidden" (logged) for a
// window that is not an agent window, the page file whose name is the path without its leading
// slashes, else 404 "not found".
framework::SchemeResponse serve_agent_asset(std::string_view label, std::string_view uri);

framework::SchemeHandler agent_scheme_handler();

}  // namespace quelt::agent
