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

// The shell's command names by the windows they belong to: window `main`, and the agent windows.
// The command table gives them; the permissions and capabilities are derived from it.
struct CommandClasses {
  std::vector<std::string_view> main;
  std::vector<std::string_view> agent;
};

// "store_call" -> "store-call".
std::string permission_key(std::string_view command);
// An allow and a deny permission for each of the commands.
PermissionSet build_permission_set(const CommandClasses &commands);

}  // namespace quelt::manifest
