// The access table: which window may call which command. It is resolved once from the
// capabilities in force and the permission manifests, and is immutable afterwards. The invoke
// channel consults it for every call from a page, before the shell's command handler; a call
// it refuses is answered with the channel's own refusal and never reaches the shell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "manifest/capability.hpp"
#include "manifest/label_pattern.hpp"
#include "manifest/permission_set.hpp"

namespace quelt::manifest {

// Where the calling page's content comes from.
struct CallerContext {
  bool local = false;  // content that the shell serves itself
  std::string url;     // the page's URL when remote
};

struct CommandGrant {
  bool local = true;       // local content, or ...
  std::string remote_url;  // ... a remote URL pattern
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  bool own_permissions = true;  // the shell's own commands are held to the table

  // The grants of `command` that match the caller; none means the call is refused.
  std::vector<const CommandGrant *> grants_for(std::string_view command,
                                               std::string_view window_label,
                                               std::string_view webview_label,
                                               const CallerContext &caller) const;
  // True when the table admits the call (no matching denial, at least one matching grant).
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const CallerContext &caller) const;
};

// Permission manifests by name: the application's own under kAppManifestName, each plug-in's
// under its plug-in name. A capability names an application permission by its bare
// identifier and a plug-in permission as "<plug-in>:<identifier>".
using PermissionManifests = std::map<std::string, PermissionSet, std::less<>>;

// The notification plug-in's manifest: allow-/deny- permissions for its three operations.
PermissionSet notification_plugin_permissions();

// Resolves the capabilities named in `in_force` against the manifests. A capability that is
// defined but not in force grants nothing; a pattern that does not compile, or a capability or
// permission that does not exist, is an error.
Result<AccessTable> resolve_access_table(const std::vector<Capability> &defined,
                                         const std::vector<std::string> &in_force,
                                         const PermissionManifests &manifests);

}  // namespace quelt::manifest
