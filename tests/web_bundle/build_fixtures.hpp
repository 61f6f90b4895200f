// Hand-built web builds on disk: the shipped folder and downloaded build folders.
#pragma once

#include <fmt/format.h>

#include <string>

#include "tests/web_bundle/temp_dir.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt::web_bundle::testing {

// An empty version becomes "1.0." plus the build number, so build 12 gets version 1.0.12.
inline std::string manifest_json(std::uint64_t build, std::uint64_t min_shell = 1,
                                 bool with_archive = true, const std::string &entry = "index.html",
                                 const std::string &version = "") {
  std::string v = version.empty() ? fmt::format("1.0.{}", build) : version;
  // The fragment brings its own leading comma, so it can be appended after the entry or left out
  // and the JSON stays valid. Doubled braces are fmt's escape for literal ones.
  std::string archive =
      with_archive ? fmt::format(R"(,"archive":{{"path":"b{}.zip","hash":"sha256-{}","size":1}})",
                                 build, std::string(64, '0'))
                   : "";
  return fmt::format(
      R"({{"format":"wextaldb.quelt.web","formatVersion":1,"version":"{}","buildNumber":{},"minShellVersion":{},"entry":"{}"{}}})",
      v, build, min_shell, entry, archive);
}

// A web folder layout below one temporary folder: app data, local data and shipped folder.
struct Layout {
  // Declared before ota, so ota is released first when a layout is destroyed.
  TempDir dir;
  std::shared_ptr<Ota> ota;

  Layout() { ota = new_ota(dir / "roaming", dir / "local", dir / "resources/quelt", std::nullopt); }

  // Without a manifest, one written by an earlier call stays in place; only index.html is
  // rewritten.
  void ship(std::optional<std::string> manifest = std::nullopt) const {
    write_text(ota->bundledDir / "index.html", "<!doctype html><title>shipped</title>");
    if (manifest) write_text(ota->bundledDir / "quelt-web-bundle.json", *manifest);
  }

  // The marker is written unchecked, so tests can pass broken JSON or a number that differs from
  // the folder name. An empty entry leaves the entry file out.
  std::filesystem::path download(const std::string &folder, const std::string &marker,
                                 const std::string &entry = "index.html") const {
    auto path = ota->webDir / "builds" / folder;
    std::filesystem::create_directories(path);
    write_text(path / kVerifiedManifestName, marker);
    if (!entry.empty()) write_text(path / entry, "<!doctype html><title>" + folder + "</title>");
    return path;
  }
  // Builds the valid case, where folder name and marker agree.
  std::filesystem::path download(std::uint64_t build, std::uint64_t min_shell = 1) const {
    return download(std::to_string(build), manifest_json(build, min_shell));
  }
};

}  // namespace quelt::web_bundle::testing
