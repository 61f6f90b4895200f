// Capabilities: which windows may use which permissions. They are the input from which the
// access table is resolved; at run time only the table remains.
#pragma once

#include <string>
#include <vector>

#include "manifest/permission_set.hpp"

namespace quelt::manifest {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window-label patterns
  std::vector<std::string> webviews;     // web-view-label patterns
  bool local = true;                     // covers the content the shell serves itself
  std::vector<std::string> remote_urls;  // URL patterns of remote content it covers
  std::vector<std::string> permissions;  // permission identifiers
};

// The capabilities defined by the build: `main` (window `main`: its commands and the notification
// permission query) and `agent-ui` (the agent windows: their commands).
std::vector<Capability> defined_capabilities(const CommandClasses &commands);

// The notification plug-in's permission that allows its permission query.
inline constexpr const char *kNotificationPermissionQueryPermission =
    "notification:allow-permission-state";

}  // namespace quelt::manifest
