// Reading and saving the boot state on behalf of the Ota users (boot choice, boot-complete
// record, update pass), under the Ota lock. A file that exists but cannot be used (unreadable,
// cut off, not a boot state) is moved aside as "quelt-state.json.bad", replacing an earlier
// copy, with a warning; the caller then goes on from the empty state and writes the file anew,
// so that start attempts, the data's minimum and the time of the last check persist again.
#pragma once

#include "web_bundle/boot_state.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt::web_bundle {

// "<state file>.bad": the last boot-state file that could not be used.
std::filesystem::path rejected_state_path(const Ota &ota);

// The caller holds the Ota lock.
BootState load_kept_state(Ota &ota);

// Writes the file; the error is the system's description. The caller holds the Ota lock.
Status save_kept_state(Ota &ota, const BootState &state);

}  // namespace quelt::web_bundle
