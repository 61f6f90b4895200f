// The handlers of the program's three schemes, registered in this order: `quelt` (the web
// application, http://quelt.localhost), `queltapp` (hosted apps, http://<app>.queltapp.localhost
// and the relay host) and `queltagent` (the agent windows' pages, http://queltagent.localhost).
//
// Each hands its requests to the subsystem that serves its origin. Until that subsystem is part
// of the program, the handler says so: the web application and hosted apps answer 503, the
// agent pages 404.
#pragma once

#include "framework/scheme.hpp"

namespace quelt::app {

inline constexpr const char *kQueltScheme = "quelt";
inline constexpr const char *kQueltAppScheme = "queltapp";
inline constexpr const char *kQueltAgentScheme = "queltagent";

framework::SchemeHandler quelt_scheme_handler();
framework::SchemeHandler queltapp_scheme_handler();
framework::SchemeHandler queltagent_scheme_handler();

}  // namespace quelt::app
