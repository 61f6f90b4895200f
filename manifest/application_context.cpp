#include "manifest/application_context.hpp"

#include "manifest/capability.hpp"

namespace quelt::manifest {

Result<ApplicationContext> build_application_context() {
  ApplicationContext context;
  context.manifest = build_app_manifest();
  auto package = build_package_details(context.manifest);
  if (!package) return std::move(package).take_error();
  context.package = std::move(package).value();
  context.permissions.emplace(std::string(kAppManifestName), build_permission_set());
  context.permissions.emplace("notification", notification_plugin_permissions());
  auto table = resolve_access_table(defined_capabilities(), context.manifest.security.capabilities,
                                    context.permissions);
  if (!table) return std::move(table).take_error();
  context.access = std::move(table).value();
  return context;
}

}  // namespace quelt::manifest
