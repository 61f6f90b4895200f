// The handlers of the program's three schemes, registered in this order: `quelt` (the web
// application, http://quelt.localhost), `queltapp` (hosted apps, http://<app>.queltapp.localhost
// and the relay host) and `queltagent` (the agent windows' pages, http://queltagent.localhost).
//
// `quelt` serves the active web build on the blocking pool; `queltapp` is the hosted apps' road
// (hosted/browser_road.hpp); `queltagent` serves the agent windows' page files
// (agent/agent_scheme.hpp).
#pragma once

#include <memory>

#include "app/app_slot.hpp"
#include "framework/scheme.hpp"

namespace quelt::app {

inline constexpr const char *kQueltScheme = "quelt";
inline constexpr const char *kQueltAppScheme = "queltapp";
inline constexpr const char *kQueltAgentScheme = "queltagent";

// Serves each request from the web build that `ActiveWeb` holds when the request is served
// (503 "no web build is available" while the setup step has not registered it yet).
framework::SchemeHandler quelt_scheme_handler(std::shared_ptr<AppSlot> app);
framework::SchemeHandler queltapp_scheme_handler(std::shared_ptr<AppSlot> app);
framework::SchemeHandler queltagent_scheme_handler();

}  // namespace quelt::app
