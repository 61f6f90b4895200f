/*
 * Turns the command names of both window classes into one map of permissions, an allow and a deny
 * entry for each name.
 */
#include "manifest/permission_set.hpp"

#include <algorithm>

namespace quelt::manifest {

const Permission *PermissionSet::find(std::string_view identifier) const {
  auto it = permissions.find(identifier);
  return it == permissions.end() ? nullptr : &it->second;
}

std::string permission_key(std::string_view command) {
  std::string key(command);
  std::replace(key.begin(), key.end(), '_', '-');
  return key;
}

PermissionSet build_permission_set(const CommandClasses &commands) {
  std::vector<std::string_view> names = commands.main;
  names.insert(names.end(), commands.agent.begin(), commands.agent.end());
  PermissionSet set;
  for (std::string_view command : names) {
    const std::string key = permission_key(command);
    Permission allow{"allow-" + key, {std::string(command)}, {}};
    Permission deny{"deny-" + key, {}, {std::string(command)}};
    // emplace keeps an entry that is already there, so a command listed for both window classes,
    // or names differing only in '_' and '-', leave the first pair standing.
    set.permissions.emplace(allow.identifier, std::move(allow));
    set.permissions.emplace(deny.identifier, std::move(deny));
  }
  return set;
}

}  // namespace quelt::manifest
