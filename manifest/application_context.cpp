#include "manifest/application_context.hpp"

#include "base/log.hpp"
#include "manifest/capability.hpp"

namespace quelt::manifest {

Result<ApplicationContext> build_application_context(const CommandClasses &commands,
                                                     Result<RgbaImage> window_icon) {
  ApplicationContext context;
  context.manifest = build_app_manifest();
  auto package = build_package_details(context.manifest);
  if (!package) return std::move(package).take_error();
  context.package = std::move(package).value();
  context.permissions.emplace(std::string(kAppManifestName), build_permission_set(commands));
  context.permissions.emplace("notification", notification_plugin_permissions());
  auto table = resolve_access_table(defined_capabilities(commands),
                                    context.manifest.security.capabilities, context.permissions);
  if (!table) return std::move(table).take_error();
  context.access = std::move(table).value();
  // Without an icon the windows and the tray go without one; the program runs on.
  if (window_icon)
    context.default_window_icon = std::move(window_icon).value();
  else
    QLOG_WARN("quelt_framework",
              "failed to load the default window icon from the application icon resource: {}",
              window_icon.error());
  return context;
}

}  // namespace quelt::manifest
