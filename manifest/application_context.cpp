/*
 * Assembles the context in order of dependency: the manifest supplies the version for the package
 * details and the capability names for the access table. A bad version or an unresolved capability
 * ends the build.
 */
#include "manifest/application_context.hpp"

#include "base/log.hpp"
#include "manifest/capability.hpp"

namespace quelt::manifest {

Result<ApplicationContext> build_application_context(const CommandClasses &commands,
                                                     Result<RgbaImage> window_icon) {
  ApplicationContext context;
  context.manifest = build_app_manifest();
  QUELT_TRY(package, build_package_details(context.manifest));
  context.package = std::move(package);
  context.permissions.emplace(std::string(kAppManifestName), build_permission_set(commands));
  // Both permission manifests must be entered before the table is resolved: the capability `main`
  // refers to "notification:allow-permission-state", which would otherwise be an unknown
  // permission.
  context.permissions.emplace("notification", notification_plugin_permissions());
  QUELT_TRY(table,
            resolve_access_table(defined_capabilities(commands),
                                 context.manifest.security.capabilities, context.permissions));
  context.access = std::move(table);
  // Without an icon the windows and the tray go without one; the program runs on.
  if (window_icon.ok())
    context.default_window_icon = std::move(window_icon).value();
  else
    QLOG_WARN("quelt_framework",
              "failed to load the default window icon from the application icon resource: {}",
              window_icon.error());
  return context;
}

}  // namespace quelt::manifest
