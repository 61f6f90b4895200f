// The application context: manifest, package details, permission manifests, the access table
// resolved from the capabilities in force, and the context resources. Built once at start-up,
// before any window exists, and only read afterwards (from any thread, without a lock).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/context.hpp"
#include "manifest/access_table.hpp"
#include "manifest/app_manifest.hpp"
#include "manifest/permission_set.hpp"

namespace quelt::manifest {

using RgbaImage = framework::RgbaImage;

// Web files embedded in the context: none in this program (its pages come from its schemes).
struct EmbeddedAssets {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>> inline_script_hashes;

  const std::vector<std::uint8_t> *find(const std::string &path) const {
    auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second;
  }
};

struct ApplicationContext {
  AppManifest manifest;
  PackageDetails package;
  PermissionManifests permissions;
  AccessTable access;
  // From the icon images built into the executable; absent (with a warning when the context is
  // built) when they cannot be loaded.
  std::optional<RgbaImage> default_window_icon;
  EmbeddedAssets assets;
};

// Builds the context from the values fixed at build time, the program's commands and the default
// window icon as loaded from the executable (an error leaves the icon absent, with a warning);
// fails when the version text does not parse or the capabilities do not resolve.
Result<ApplicationContext> build_application_context(const CommandClasses &commands,
                                                     Result<RgbaImage> window_icon);

}  // namespace quelt::manifest
