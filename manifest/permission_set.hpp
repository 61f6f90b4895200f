// The shell's own permission manifest: for every command C one permission `allow-K` that
// allows exactly C and one `deny-K` that denies exactly C, where K is C with '_' turned into
// '-'. Nothing else: no default set, no named sets, no scopes, no descriptions, no platforms.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::manifest {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  // Keyed and ordered by identifier (byte order).
  std::map<std::string, Permission, std::less<>> permissions;

  // The permission with that identifier, or none.
  const Permission *find(std::string_view identifier) const;
  // The set has neither a default permission set nor named sets.
  std::optional<std::vector<std::string>> default_set() const { return std::nullopt; }
  std::optional<std::vector<std::string>> named_set(std::string_view) const { return std::nullopt; }
};

// The name under which the application's own manifest stands among the permission manifests.
inline constexpr std::string_view kAppManifestName = "__app__";

// "store_call" -> "store-call".
std::string permission_key(std::string_view command);
// The 114 permissions for the shell's 57 commands.
PermissionSet build_permission_set();

}  // namespace quelt::manifest
