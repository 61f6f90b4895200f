#include "manifest/capability.hpp"

#include "manifest/command_names.hpp"
#include "manifest/permission_set.hpp"

namespace quelt::manifest {

std::vector<Capability> defined_capabilities() {
  Capability main{"main", {"main"}, {}, true, {}, {}};
  for (std::string_view command : kMainWindowCommands)
    main.permissions.push_back("allow-" + permission_key(command));
  main.permissions.push_back(kNotificationPermissionQueryPermission);

  Capability agent_ui{"agent-ui", {"agent-pairing-*", "agent-settings"}, {}, true, {}, {}};
  for (std::string_view command : kAgentWindowCommands)
    agent_ui.permissions.push_back("allow-" + permission_key(command));
  return {std::move(main), std::move(agent_ui)};
}

}  // namespace quelt::manifest
