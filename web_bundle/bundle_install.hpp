// Installation of a signed, validated manifest's build: download the archive into the staging
// folder while hashing it, prove its size and SHA-256 digest, unpack it, keep the manifest as
// ".quelt-verified.json" and move the result to builds/<buildNumber>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "web_bundle/manifest.hpp"
#include "web_bundle/web_build.hpp"
#include "web_bundle/web_fetch.hpp"

namespace quelt::web_bundle {

// Lower-case hexadecimal text, two digits a byte.
std::string hex_string(std::span<const std::uint8_t> bytes);

// Runs inside the Ota lock on an empty, freshly created staging folder (the caller removes it
// afterwards). Nothing outside the staging folder changes before the final move.
Result<WebBuild> install_web_bundle(const std::filesystem::path &staging,
                                    const std::string &manifest_url, const Manifest &manifest,
                                    std::span<const std::uint8_t> manifest_bytes, const Ota &ota,
                                    WebFetcher &fetcher);

}  // namespace quelt::web_bundle
