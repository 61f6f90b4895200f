// Writing a signed web bundle: the zip of a build folder, its manifest and the manifest's
// detached Ed25519 signature file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace quelt::tools {

using SecretKey = std::array<std::uint8_t, 64>;

struct BundleSpec {
  std::filesystem::path source;  // the build folder to pack
  std::filesystem::path out;     // where manifest, signature and archive go
  std::string version;
  std::uint64_t build_number = 0;
  std::uint64_t min_shell_version = 1;
  std::string entry = "index.html";
  std::string channel = "stable";
  std::string archive_path;  // relative to the manifest's folder; default "quelt-web-<n>.zip"
};

// Zips every regular file below `source` (sorted paths, deflate), writes the archive, the
// manifest "quelt-web-bundle.json" and "quelt-web-bundle.json.sig" signed with `key`.
Status write_signed_bundle(const BundleSpec &spec, const SecretKey &key);

// The signature file's text for these exact bytes.
std::string signature_file_text(const std::string &message, const SecretKey &key);

}  // namespace quelt::tools
