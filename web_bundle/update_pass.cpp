/*
 * Runs one update pass under the Ota lock, from the time gate to the installed build. Control
 * moves through the gate, the two small downloads, the signature check, parsing, the comparison
 * with the builds on disk and the install, and the first failure ends the pass. The kept state
 * supplies the last check time and the failed builds, and it is saved again before the archive is
 * downloaded. The clock and the fetcher come from the seams of Ota when they are set there.
 */
#include "web_bundle/update_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "base/utf8_valid.hpp"
#include "web_bundle/boot_state.hpp"
#include "web_bundle/bundle_install.hpp"
#include "web_bundle/state_keeper.hpp"
#include "web_bundle/web_fetch.hpp"
#include "web_bundle/web_update_config.hpp"

namespace quelt::web_bundle {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::ota";
constexpr double kDayMillis = 86400000.0;
}  // namespace

// Whole seconds and the rest are converted apart, and both are cut down, not rounded: 1.9996 s
// gives 1 * 1000 + 999 = 1999.
double now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<double>(static_cast<std::uint64_t>(secs.count()) * 1000 +
                             static_cast<std::uint64_t>(nanos.count()) / 1000000);
}

bool should_download_build(std::uint64_t build_number, std::uint64_t min_shell_version,
                           std::uint64_t highest, std::span<const std::uint64_t> failed_builds) {
  return min_shell_version <= SHELL_LEVEL &&
         std::find(failed_builds.begin(), failed_builds.end(), build_number) ==
             failed_builds.end() &&
         highest < build_number;
}

// For an interval of 21600 s, wanted is 21600000 ms, and an elapsed time of exactly that much
// passes. The negated comparison also lets the pass run when a time is NaN, so a broken stored
// value cannot block checks.
bool interval_passed(double now, double last_check_at, MinInterval interval) {
  if (last_check_at > now + kDayMillis) last_check_at = 0;
  double elapsed = now - last_check_at;
  double wanted = static_cast<double>(interval.seconds * 1000 + interval.nanos / 1000000);
  return !(wanted > elapsed);
}

Result<std::optional<WebBuild>> fetch_and_install_web_update(Ota &ota,
                                                             std::optional<MinInterval> interval) {
  if (!ota.updateSource) return std::optional<WebBuild>();
  // Held until return, because the state is loaded, changed and saved in this function and the
  // staging folder is shared by all passes.
  auto guard = ota.lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  const WebUpdateSource &source = *ota.updateSource;
  auto clock = ota.seams.clock ? ota.seams.clock : now_millis;
  std::shared_ptr<WebFetcher> fetcher =
      ota.seams.fetcher ? ota.seams.fetcher : default_web_fetcher();

  BootState state = load_kept_state(ota);
  if (interval && !interval_passed(clock(), state.lastCheckAt, *interval))
    return std::optional<WebBuild>();

  QUELT_TRY(manifest_bytes, fetch_limited(*fetcher, source.manifestUrl, kManifestLimit));
  QUELT_TRY(sig_url, sibling_url(source.manifestUrl, kSignatureFileName));
  QUELT_TRY(sig_bytes, fetch_limited(*fetcher, sig_url, kSignatureLimit));
  std::string sig_text(sig_bytes.begin(), sig_bytes.end());
  if (!is_valid_utf8(sig_text)) return make_error("invalid utf-8 sequence in the signature file");
  // The signature covers the bytes as received, so they are checked before anything in them is
  // parsed.
  if (!verify_manifest_signature(manifest_bytes, sig_text, source.verifyingKeys))
    return make_error("web bundle signature is invalid");
  QUELT_TRY(manifest, validate_manifest(manifest_bytes, true));

  // With builds 12 and 15 installed and 14 shipped, highest is 15: an offer of 15 is skipped and
  // 16 is wanted. With no build at all it stays 0.
  std::uint64_t highest = 0;
  for (const auto &b : installed_web_builds(ota)) highest = std::max(highest, b.buildNumber);
  if (auto shipped = bundled_web_build(ota)) highest = std::max(highest, shipped->buildNumber);

  // Saved before the install, so a failed download also waits out the interval. A failed fetch or
  // signature check returns earlier and leaves the old time, so the next gated pass tries again at
  // once.
  state.lastCheckAt = clock();
  QUELT_CHECK(save_kept_state(ota, state));

  if (!should_download_build(manifest.buildNumber, manifest.minShellVersion, highest,
                             state.failedBuilds)) {
    std::string reason;
    if (manifest.minShellVersion > SHELL_LEVEL)
      reason = fmt::format("needs shell version {}", manifest.minShellVersion);
    else if (std::find(state.failedBuilds.begin(), state.failedBuilds.end(),
                       manifest.buildNumber) != state.failedBuilds.end())
      reason = "failed to start before";
    else
      reason = fmt::format("not newer than {}", highest);
    QLOG_INFO(kTarget, "web updates: channel build {} skipped ({})", manifest.buildNumber, reason);
    return std::optional<WebBuild>();
  }

  // Cleared first, since a pass that was cut short can leave files here. It is removed again below
  // whether or not the install succeeded.
  const auto staging = ota.webDir / "staging";
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);
  std::filesystem::create_directories(staging, ec);
  if (ec) return make_error(fmt::format("{} (os error {})", ec.message(), ec.value()));
  auto installed =
      install_web_bundle(staging, source.manifestUrl, manifest, manifest_bytes, ota, *fetcher);
  std::filesystem::remove_all(staging, ec);
  if (!installed.ok()) return std::move(installed).take_error();
  return std::optional<WebBuild>(std::move(*installed));
}

}  // namespace quelt::web_bundle
