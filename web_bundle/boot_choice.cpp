/*
 * Chooses the web build to start and counts its starts until one is reported complete. The
 * decision is a pure function of the saved state and the builds found; the code around it loads
 * and saves that state under the Ota lock. Each choice records a pending start, and a completed
 * boot clears it, raises the minimum build and removes folders no longer needed. A build whose
 * starts keep going unreported is thus given up.
 */
#include "web_bundle/boot_choice.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "web_bundle/state_keeper.hpp"

namespace quelt::web_bundle {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::ota";
constexpr std::size_t kFailedKept = 20;
}  // namespace

BootDecision decide_boot_build(BootState state, const std::optional<WebBuild> &shipped,
                               const std::vector<WebBuild> &downloaded) {
  std::set<std::uint64_t> failed(state.failedBuilds.begin(), state.failedBuilds.end());
  // The first start saves 1 and the second 2; finding 2 here means both went unreported, so there
  // is no third try in a row.
  if (state.pendingBoot && state.pendingBoot->attempts >= 2) {
    std::uint64_t n = state.pendingBoot->buildNumber;
    bool shipped_same = shipped && shipped->buildNumber == n;
    bool downloaded_same = std::any_of(downloaded.begin(), downloaded.end(),
                                       [&](const WebBuild &b) { return b.buildNumber == n; });
    // The failed list filters only downloaded builds, so a number that just the shipped build has
    // is not listed. If a download shares it, the mark falls on that copy.
    if (!shipped_same || downloaded_same) failed.insert(n);
    state.pendingBoot.reset();
  }
  std::vector<std::uint64_t> listed(failed.begin(), failed.end());
  // The set is sorted, so the lowest numbers are dropped. The filter below still uses the full
  // set.
  if (listed.size() > kFailedKept) listed.erase(listed.begin(), listed.end() - kFailedKept);
  state.failedBuilds = std::move(listed);

  std::vector<const WebBuild *> candidates;
  for (const auto &b : downloaded) {
    if (!failed.count(b.buildNumber) && b.minShellVersion <= SHELL_LEVEL) candidates.push_back(&b);
  }
  // Added last on purpose: the sort is stable, so a downloaded build wins over a shipped one of
  // equal number.
  if (shipped) candidates.push_back(&*shipped);
  std::stable_sort(candidates.begin(), candidates.end(), [](const WebBuild *a, const WebBuild *b) {
    return a->buildNumber > b->buildNumber;
  });

  BootDecision out;
  // Checking the highest number is enough: with a minimum of 7 and candidates 6 and 5, nothing can
  // serve and `build` stays empty.
  if (!candidates.empty() && candidates.front()->buildNumber >= state.minWebBuild) {
    const WebBuild &chosen = *candidates.front();
    std::uint32_t attempts = 1;
    if (state.pendingBoot && state.pendingBoot->buildNumber == chosen.buildNumber)
      attempts = state.pendingBoot->attempts + 1;
    state.pendingBoot = PendingBoot{chosen.buildNumber, attempts};
    out.build = chosen;
  }
  out.state = std::move(state);
  return out;
}

Result<BootChoice> choose_boot_build(Ota &ota) {
  auto guard = ota.lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  auto shipped = bundled_web_build(ota);
  auto downloaded = installed_web_builds(ota);
  auto decision = decide_boot_build(load_kept_state(ota), shipped, downloaded);
  if (!decision.state.failedBuilds.empty()) {
    QLOG_WARN(kTarget, "web builds skipped after failed starts: [{}]",
              fmt::join(decision.state.failedBuilds, ", "));
  }
  // The count has to be on disk before the build starts, or a start that crashes would leave no
  // trace.
  if (auto w = save_kept_state(ota, decision.state); !w.ok()) {
    // A downloaded build whose starts cannot be counted would never be given up if it dies
    // silently; only the shipped build may start uncounted.
    if (decision.build && decision.build->downloaded) {
      const bool shipped_allowed = shipped && shipped->buildNumber >= decision.state.minWebBuild;
      QLOG_ERROR(kTarget,
                 "writing the boot state failed, so the start of web build {} cannot be counted; "
                 "{}: {}",
                 decision.build->buildNumber,
                 shipped_allowed ? "serving the shipped build instead"
                                 : "no shipped build may serve the data",
                 w.error());
      decision.build = shipped_allowed ? shipped : std::nullopt;
    } else {
      QLOG_ERROR(kTarget, "writing the boot state failed: {}", w.error());
    }
  }
  BootChoice choice;
  choice.build = std::move(decision.build);
  choice.minWebBuild = decision.state.minWebBuild;
  choice.needsUpdate = !choice.build;
  return choice;
}

Status record_boot_complete(Ota &ota, const WebBuild &booted) {
  auto guard = ota.lock.lock();
  if (!guard.ok()) return std::move(guard).take_error();
  BootState state = load_kept_state(ota);
  // Copied before `n` is erased from the list, because the removal below still needs to know
  // whether it had failed.
  const std::set<std::uint64_t> was_failed(state.failedBuilds.begin(), state.failedBuilds.end());
  const std::uint64_t n = booted.buildNumber;
  state.pendingBoot.reset();
  state.lastGoodBuild = n;
  // The minimum only rises: after build 12 completes, build 11 is no longer chosen.
  state.minWebBuild = std::max(state.minWebBuild, n);
  std::erase(state.failedBuilds, n);
  // Folders are only removed on the strength of a state that is on disk.
  QUELT_CHECK(save_kept_state(ota, state));

  const std::set<std::uint64_t> failed(state.failedBuilds.begin(), state.failedBuilds.end());
  for (const auto &b : installed_web_builds(ota)) {
    bool older = b.buildNumber < n;
    bool newer_failed = b.buildNumber > n && failed.count(b.buildNumber);
    // The shipped build booted while a download of the same number had failed. That copy must go,
    // since its number has just left the failed list and it would win the next choice.
    bool failed_copy_of_shipped = !booted.downloaded && b.buildNumber == n && was_failed.count(n);
    if (!(older || newer_failed || failed_copy_of_shipped)) continue;
    QLOG_INFO(kTarget, "removing web build {}", b.buildNumber);
    std::error_code ec;
    // The error code overload does not throw, so a folder that cannot be removed does not undo a
    // boot already recorded.
    std::filesystem::remove_all(b.dir, ec);
  }
  return {};
}

}  // namespace quelt::web_bundle
