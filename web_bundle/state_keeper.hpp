// Reading and saving the boot state on behalf of the Ota users (boot choice, boot-complete
// record, update pass), under the Ota lock. While the file exists but cannot be used, it is kept
// untouched and the state lives in memory instead, so that start attempts and checks still count
// for the rest of the run (a silent build is still skipped after two starts, and the update
// server is not asked on every pass).
#pragma once

#include "web_bundle/boot_state.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt::web_bundle {

struct KeptState {
  BootState state;
  bool fileUsable = true;  // false: the file exists but cannot be used and must be kept
};

// The caller holds the Ota lock. An unusable file is logged (target quelt_desktop_lib::ota).
KeptState load_kept_state(Ota &ota);

// Writes the file when it was usable (returning the write's error); otherwise keeps the state in
// memory and succeeds. The caller holds the Ota lock.
Status save_kept_state(Ota &ota, const KeptState &kept);

}  // namespace quelt::web_bundle
