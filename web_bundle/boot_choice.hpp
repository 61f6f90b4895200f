// The boot choice: which web build a start of the main window runs, recorded in the boot-state
// file as the pending boot; and the boot-complete record that marks a build as good.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web_bundle/boot_state.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt::web_bundle {

struct BootChoice {
  std::optional<WebBuild> build;
  std::uint64_t minWebBuild = 0;
  bool needsUpdate = false;
};

// The pure part of the choice: the new boot state and the chosen build, from the state read,
// the shipped build and the downloaded builds (in listing order).
//  - A pending boot with two or more attempts ends: its number is recorded as failed so that
//    downloaded copies of it are skipped. The shipped build is never skipped, even when its
//    number stands in the failed list; a number is only recorded when a downloaded build of that
//    number exists, so a silent shipped build alone is never listed as failed.
//  - failedBuilds is kept ascending, without repeats, cut to its 20 highest numbers (the whole
//    set still applies to this choice).
//  - Candidates: downloaded builds not failed and within SHELL_LEVEL, then the shipped build;
//    highest number first, a downloaded build before a shipped build of the same number.
struct BootDecision {
  BootState state;
  std::optional<WebBuild> build;
};
BootDecision decide_boot_build(BootState state, const std::optional<WebBuild> &shipped,
                               const std::vector<WebBuild> &downloaded);

// Takes the Ota lock, lists the builds, reads the boot state, decides and writes the state.
// Fails only with the poisoned-lock text. A state file that cannot be used is set aside and the
// choice starts from the empty state (state_keeper.hpp). When the state cannot be written, a
// chosen shipped build is still served, but a chosen downloaded build is not (its start would
// not count towards giving it up): the shipped build is served instead when it reaches the
// data's minimum, else none (the update-required page); the reason is logged.
Result<BootChoice> choose_boot_build(Ota &ota);

// Records that `booted` finished its boot: no pending boot, last good build, the data's minimum
// raised to it, its number no longer failed; then removes downloaded builds older than it,
// newer ones that failed, and a failed downloaded copy with the number of a booted shipped
// build. A failed write is returned and nothing is deleted.
Status record_boot_complete(Ota &ota, const WebBuild &booted);

}  // namespace quelt::web_bundle
