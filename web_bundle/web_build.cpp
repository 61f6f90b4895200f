/*
 * Finds the web builds on disk and describes each as a WebBuild. The shipped build comes from a
 * fixed folder and has a fallback description, while downloaded builds are accepted only when
 * folder name, manifest and entry file agree. Both readers work from the paths that new_ota joins,
 * and they turn unreadable or invalid files into an absent or default build instead of an error.
 */
#include "web_bundle/web_build.hpp"

#include <charconv>
#include <memory>

#include "base/file_io.hpp"

namespace quelt::web_bundle {

namespace {
constexpr std::size_t kManifestFileLimit = 4 * 1024 * 1024;
}

std::shared_ptr<Ota> new_ota(const std::filesystem::path &app_data_dir,
                             const std::filesystem::path &local_data_dir,
                             const std::filesystem::path &bundled_dir,
                             std::optional<WebUpdateSource> update_source) {
  auto ota = std::make_shared<Ota>();
  ota->statePath = app_data_dir / "quelt-state.json";
  ota->webDir = local_data_dir / "quelt-web";
  ota->bundledDir = bundled_dir;
  ota->updateSource = std::move(update_source);
  return ota;
}

// Only index.html decides whether a build exists. A missing, unreadable or invalid manifest gives
// build 0 with minimum shell version 1, so any numbered download counts as newer.
std::optional<WebBuild> bundled_web_build(const Ota &ota) {
  if (!is_existing_file(ota.bundledDir / "index.html")) return std::nullopt;
  WebBuild b;
  b.dir = ota.bundledDir;
  b.downloaded = false;
  auto file = read_file_limited(ota.bundledDir / "quelt-web-bundle.json", kManifestFileLimit,
                                LastLink::follow);
  if (file.ok() && !file->missing) {
    if (auto m = validate_manifest(file->bytes, false); m.ok()) {
      b.version = m->version;
      b.entry = m->entry;
      b.buildNumber = m->buildNumber;
      b.minShellVersion = m->minShellVersion;
      return b;
    }
  }
  b.version = "bundled";
  b.entry = "index.html";
  b.buildNumber = 0;
  b.minShellVersion = 1;
  return b;
}

// The sign is stripped by hand because from_chars accepts no '+'. "+12" and "012" both give 12;
// "", "+" and "1a" give nothing, as does a number above 64 bits.
std::optional<std::uint64_t> parse_build_folder_name(const std::string &name) {
  std::string_view digits = name;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::vector<WebBuild> installed_web_builds(const Ota &ota) {
  std::vector<WebBuild> builds;
  std::error_code ec;
  std::filesystem::directory_iterator it(ota.webDir / "builds", ec);
  // A missing builds folder is the normal case before the first download and gives an empty list.
  if (ec) return builds;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto &path = it->path();
    auto number = parse_build_folder_name(path.filename().string());
    if (!number) continue;
    auto file = read_file_limited(path / kVerifiedManifestName, kManifestFileLimit);
    if (!file.ok() || file->missing) continue;
    auto m = validate_manifest(file->bytes, true);
    // A folder named 12 whose manifest says 13 is skipped, so a build's number can be taken from
    // either.
    if (!m.ok() || m->buildNumber != *number) continue;
    if (!is_existing_file(path / m->entry)) continue;
    builds.push_back(WebBuild{m->version, path, m->entry, *number, m->minShellVersion, true});
  }
  return builds;
}

}  // namespace quelt::web_bundle
