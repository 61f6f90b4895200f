#include "shell_update/shell_updates.hpp"

namespace quelt::shell_update {

std::optional<KnownUpdate> shell_update_state(ShellUpdates &state) {
  {
    std::lock_guard lock(state.ready_mutex);
    if (state.ready) return KnownUpdate(Ready{state.ready->release.version});
  }
  std::lock_guard lock(state.available_mutex);
  if (state.available) return KnownUpdate(Available{*state.available});
  return std::nullopt;
}

}  // namespace quelt::shell_update
