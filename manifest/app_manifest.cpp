/*
 * Fills in the fixed manifest and derives the package details from it; parsing the version is the
 * one step that can fail.
 */
#include "manifest/app_manifest.hpp"

namespace quelt::manifest {

AppManifest build_app_manifest() {
  AppManifest m;
  m.identifier = std::string(kIdentifier);
  m.product_name = std::string(kProductName);
  m.version = std::string(kVersion);
  // Each name must be an identifier from defined_capabilities, or resolve_access_table fails.
  m.security.capabilities = {"main", "agent-ui"};
  m.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  m.bundle.external_binaries = {"binaries/quelt-mcp"};
  m.plugins = nlohmann::json::object();
  // Braced pairs that start with a string become JSON objects, while the single text in braces
  // stays an array, so "endpoints" is a list of one URL.
  m.plugins["updater"] = {
      {"endpoints", {"https://" + std::string(kUpdateServerHost) + "/desktop/beta/latest.json"}},
      {"pubkey", std::string(kUpdaterPublicKey)},
      {"windows", {{"installMode", "passive"}}},
  };
  return m;
}

Result<PackageDetails> build_package_details(const AppManifest &manifest) {
  QUELT_TRY(version, SemanticVersion::parse(manifest.version));
  return PackageDetails{manifest.product_name, std::move(version), "Wextal GmbH",
                        "Quelt desktop shell", std::string(kPackageName)};
}

}  // namespace quelt::manifest
