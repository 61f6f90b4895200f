// Web builds the shell can start: the one shipped beside the program and those downloaded into
// numbered build folders, and the web-bundle state `Ota` that owns them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/poison_lock.hpp"
#include "web_bundle/boot_state.hpp"
#include "web_bundle/manifest.hpp"

namespace quelt::web_bundle {

// The compatibility level of this shell; a build needing more cannot run here.
inline constexpr std::uint64_t SHELL_LEVEL = 1;

struct WebBuild {
  std::string version;
  std::filesystem::path dir;
  std::string entry;
  std::uint64_t buildNumber = 0;
  std::uint64_t minShellVersion = 1;
  bool downloaded = false;
  bool operator==(const WebBuild &) const = default;
};

// Where the signed manifest lives and the keys that may sign it.
struct WebUpdateSource {
  std::string manifestUrl;
  std::vector<VerifyingKey> verifyingKeys;
};

class WebFetcher;

// The web-bundle state. One lock serialises the boot choice, the boot-complete record and whole
// update passes (downloads included), and with them every access to the boot-state file and the
// build folders.
struct Ota {
  std::filesystem::path statePath;   // <app data>/quelt-state.json
  std::filesystem::path webDir;      // <local data>/quelt-web (builds/, staging/)
  std::filesystem::path bundledDir;  // <resources>/quelt
  std::optional<WebUpdateSource> updateSource;
  async::PoisonMutex lock{LockRank::kWebBuild};
  // Test seams: the HTTP client and the clock of update passes (empty: the real ones).
  struct Seams {
    std::shared_ptr<WebFetcher> fetcher;
    std::function<double()> clock;
  } seams;
};

// Joins and keeps the paths; touches no file.
std::shared_ptr<Ota> new_ota(const std::filesystem::path &app_data_dir,
                             const std::filesystem::path &local_data_dir,
                             const std::filesystem::path &bundled_dir,
                             std::optional<WebUpdateSource> update_source);

// The shipped build, or none when its folder has no "index.html". Takes no lock.
std::optional<WebBuild> bundled_web_build(const Ota &ota);

// The downloaded builds, in folder-listing order. Takes no lock.
std::vector<WebBuild> installed_web_builds(const Ota &ota);

// Reads a build folder name: optional '+', then decimal digits only, no overflow.
std::optional<std::uint64_t> parse_build_folder_name(const std::string &name);

inline constexpr const char *kVerifiedManifestName = ".quelt-verified.json";

}  // namespace quelt::web_bundle
