// One web-bundle update pass: fetch the signed manifest and its signature, verify and check
// them, record the time of the check, and download and install the offered build when it is
// newer than every build the shell has and may run on this shell.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "web_bundle/web_build.hpp"

namespace quelt::web_bundle {

struct MinInterval {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};
inline constexpr MinInterval kBackgroundInterval{21600, 0};

inline constexpr std::size_t kManifestLimit = 4194304;
inline constexpr std::size_t kSignatureLimit = 65536;
inline constexpr const char *kSignatureFileName = "quelt-web-bundle.json.sig";

// The current time in milliseconds since 1970-01-01 UTC; 0 before 1970.
double now_millis();

// Yes exactly when min_shell_version <= SHELL_LEVEL, the build is not among the failed builds
// and it is above the highest build the shell has.
bool should_download_build(std::uint64_t build_number, std::uint64_t min_shell_version,
                           std::uint64_t highest, std::span<const std::uint64_t> failed_builds);

// Whether a gated pass may run: the interval has passed since `last_check_at`. A last check more
// than a day in the future (a clock set back, or a damaged file) counts as never.
bool interval_passed(double now, double last_check_at, MinInterval interval);

// The pass. Result: the installed build, nothing (updates off, gated, or nothing wanted), or an
// error text. Blocks for the whole pass and holds the Ota lock from the start (downloads
// included); every request has an overall deadline, so the lock is never held indefinitely.
Result<std::optional<WebBuild>> fetch_and_install_web_update(Ota &ota,
                                                             std::optional<MinInterval> interval);

}  // namespace quelt::web_bundle
