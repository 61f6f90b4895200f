/*
 * Reports the known update, letting go of the lock on `ready` before taking the one on
 * `available`.
 */
#include "shell_update/shell_updates.hpp"

namespace quelt::shell_update {

std::optional<KnownUpdate> shell_update_state(ShellUpdates &state) {
  {
    auto ready = state.ready.lock();
    if (*ready) return KnownUpdate(Ready{(*ready)->release.version});
  }
  auto available = state.available.lock();
  if (*available) return KnownUpdate(Available{**available});
  return std::nullopt;
}

}  // namespace quelt::shell_update
