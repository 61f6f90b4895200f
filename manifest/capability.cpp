/*
 * Derives both capabilities from the command classes, so a command added to a class is granted to
 * the windows of that class.
 */
#include "manifest/capability.hpp"

#include "manifest/notification_commands.hpp"
#include "manifest/permission_set.hpp"

namespace quelt::manifest {

std::vector<Capability> defined_capabilities(const CommandClasses &commands) {
  Capability main{"main", {"main"}, {}, true, {}, {}};
  for (std::string_view command : commands.main)
    main.permissions.push_back("allow-" + permission_key(command));
  main.permissions.push_back(kNotificationPermissionQueryPermission);

  // The star also covers the empty run, so "agent-pairing-7" and "agent-pairing-" both match.
  Capability agent_ui{"agent-ui", {"agent-pairing-*", "agent-settings"}, {}, true, {}, {}};
  for (std::string_view command : commands.agent)
    agent_ui.permissions.push_back("allow-" + permission_key(command));
  return {std::move(main), std::move(agent_ui)};
}

}  // namespace quelt::manifest
