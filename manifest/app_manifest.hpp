// The application manifest and package details: the fixed description of quelt-desktop.
// Every value is fixed when the program is built; nothing at run time changes it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_identity.hpp"
#include "base/result.hpp"
#include "manifest/semantic_version.hpp"

namespace quelt::manifest {

inline constexpr std::string_view kIdentifier = kAppIdentifier;
inline constexpr std::string_view kProductName = "Quelt";
inline constexpr std::string_view kVersion = "0.1.29";
inline constexpr std::string_view kPackageName = "quelt-desktop";
// Host of the update server (the web-bundle manifest under /stable/, shell releases under
// /desktop/<channel>/).
inline constexpr std::string_view kUpdateServerHost = "updates.quelt.app";
// The updater's minisign public key (Base64 of the 114-byte public-key file). Installers
// must be signed with the matching secret key, which the release process keeps.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDE5Qjk2NTEwMTJBRjM0OTkKUldTWk5LOFNFR1c1R2"
    "JnYnlzc01aTWJrSUNUZXdWR3p6b3Z4N1Jya2l6d2E4a2pXUU96UTZGUmIK";

struct SecuritySettings {
  std::vector<std::string> capabilities;  // identifiers of the capabilities in force
  bool content_security_policy = false;   // the framework adds no policy
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation = false;
  std::map<std::string, std::string> extra_headers;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
};

struct AppManifest {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<std::string> windows;  // created at start by the framework: none
  bool tray_icon = false;
  bool global_api_object = false;  // the framework's page API global: off
  SecuritySettings security;
  std::string dev_url;        // none
  std::string frontend_dist;  // none
  BundleSettings bundle;
  nlohmann::json plugins;  // {"updater": {...}}
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

AppManifest build_app_manifest();
// Fails when the manifest's version text is not a semantic version.
Result<PackageDetails> build_package_details(const AppManifest &manifest);

}  // namespace quelt::manifest
