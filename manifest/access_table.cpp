/*
 * Resolves capabilities into a table of grants per command and answers lookups in it. Each
 * capability in force becomes one grant per origin, filed under every command that its permissions
 * allow or deny. A lookup finds the list by exact command name, then filters it by origin and by
 * label. The results are pointers into the table, so they hold only while the table lives
 * unchanged.
 */
#include "manifest/access_table.hpp"

#include <algorithm>

#include "manifest/notification_commands.hpp"

namespace quelt::manifest {

namespace {

bool any_matches(const std::vector<LabelPattern> &patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const LabelPattern &p) { return p.matches(label); });
}

// Remote URL patterns: '*' runs over any text, the rest is literal. The shell's grants have
// none; this exists so that a remote grant never matches local content and vice versa.
bool grant_context_matches(const CommandGrant &grant, const CallerContext &caller) {
  // As soon as one side is local, both must be. Only a remote grant and a remote caller get as far
  // as the URL pattern.
  if (grant.local || caller.local) return grant.local == caller.local;
  // The pattern is compiled anew at each lookup, and one that does not compile matches no caller.
  auto pattern = LabelPattern::compile(grant.remote_url);
  return pattern.ok() && pattern->matches(caller.url);
}

std::vector<const CommandGrant *> matching(
    const std::map<std::string, std::vector<CommandGrant>, std::less<>> &map,
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const CallerContext &caller) {
  std::vector<const CommandGrant *> out;
  auto it = map.find(command);
  if (it == map.end()) return out;
  for (const CommandGrant &grant : it->second) {
    if (!grant_context_matches(grant, caller)) continue;
    // One matching label is enough. An empty list matches nothing, so a capability that names only
    // windows is decided by the window label alone, and one that names neither admits nobody.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))
      out.push_back(&grant);
  }
  return out;
}

}  // namespace

std::vector<const CommandGrant *> AccessTable::grants_for(std::string_view command,
                                                          std::string_view window_label,
                                                          std::string_view webview_label,
                                                          const CallerContext &caller) const {
  return matching(allowed, command, window_label, webview_label, caller);
}

bool AccessTable::admits(std::string_view command, std::string_view window_label,
                         std::string_view webview_label, const CallerContext &caller) const {
  // A single matching denial outweighs any number of grants, whichever capability it came from.
  if (!matching(denied, command, window_label, webview_label, caller).empty()) return false;
  return !grants_for(command, window_label, webview_label, caller).empty();
}

PermissionSet notification_plugin_permissions() {
  PermissionSet set;
  const std::pair<const char *, std::string_view> operations[] = {
      {"permission-state", kNotificationPermissionQuery},
      {"request-permission", kNotificationRequestPermission},
      {"notify", kNotificationNotify},
  };
  // The key "notify" yields allow-notify and deny-notify, each with the command in just one of its
  // two lists.
  for (auto [key, command] : operations) {
    Permission allow{std::string("allow-") + key, {std::string(command)}, {}};
    Permission deny{std::string("deny-") + key, {}, {std::string(command)}};
    set.permissions.emplace(allow.identifier, std::move(allow));
    set.permissions.emplace(deny.identifier, std::move(deny));
  }
  return set;
}

Result<AccessTable> resolve_access_table(const std::vector<Capability> &defined,
                                         const std::vector<std::string> &in_force,
                                         const PermissionManifests &manifests) {
  AccessTable table;
  table.own_permissions = manifests.find(kAppManifestName) != manifests.end();
  for (const std::string &name : in_force) {
    // If two definitions share an identifier, the first one is used.
    auto cap = std::find_if(defined.begin(), defined.end(),
                            [&](const Capability &c) { return c.identifier == name; });
    if (cap == defined.end()) return make_error("unknown capability \"" + name + "\"");

    // This grant is the template for all origins of the capability: its label patterns are
    // compiled once and then copied into each remote grant.
    CommandGrant grant;
    grant.local = cap->local;
    for (const std::string &text : cap->windows) {
      QUELT_TRY(pattern, LabelPattern::compile(text));
      grant.windows.push_back(std::move(pattern));
    }
    for (const std::string &text : cap->webviews) {
      QUELT_TRY(pattern, LabelPattern::compile(text));
      grant.webviews.push_back(std::move(pattern));
    }
    std::vector<CommandGrant> grants;
    // A local capability with two remote URLs gives three grants. One that is neither local nor
    // has URLs gives none, and its permissions then admit and deny nothing.
    if (cap->local) grants.push_back(grant);
    for (const std::string &url : cap->remote_urls) {
      CommandGrant remote = grant;
      remote.local = false;
      remote.remote_url = url;
      grants.push_back(std::move(remote));
    }

    for (const std::string &reference : cap->permissions) {
      // A reference is split at its first colon: "notification:allow-permission-state" looks up
      // allow-permission-state in the manifest "notification". Without a colon the whole text is
      // looked up in the application's manifest.
      std::string_view manifest_name = kAppManifestName;
      std::string_view identifier = reference;
      if (auto colon = reference.find(':'); colon != std::string::npos) {
        manifest_name = std::string_view(reference).substr(0, colon);
        identifier = std::string_view(reference).substr(colon + 1);
      }
      auto manifest = manifests.find(manifest_name);
      // An unknown manifest and an unknown identifier both end as null here and give the same
      // error.
      const Permission *permission =
          manifest == manifests.end() ? nullptr : manifest->second.find(identifier);
      if (permission == nullptr) return make_error("unknown permission \"" + reference + "\"");
      for (const std::string &command : permission->allowed_commands) {
        // Grants are appended, so capabilities that name the same command add up instead of
        // replacing each other.
        auto &list = table.allowed[command];
        list.insert(list.end(), grants.begin(), grants.end());
      }
      for (const std::string &command : permission->denied_commands) {
        auto &list = table.denied[command];
        list.insert(list.end(), grants.begin(), grants.end());
      }
    }
  }
  return table;
}

}  // namespace quelt::manifest
