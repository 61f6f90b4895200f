#include "web_bundle/state_keeper.hpp"

#include "base/log.hpp"

namespace quelt::web_bundle {

KeptState load_kept_state(Ota &ota) {
  auto read = read_boot_state(ota.statePath);
  if (!read.unusable) {
    ota.memoryState.reset();
    return KeptState{std::move(read.state), true};
  }
  QLOG_ERROR("quelt_desktop_lib::ota", "boot state {} cannot be used, keeping it unchanged: {}",
             ota.statePath.string(), *read.unusable);
  return KeptState{ota.memoryState.value_or(BootState{}), false};
}

Status save_kept_state(Ota &ota, const KeptState &kept) {
  if (kept.fileUsable) return write_boot_state(ota.statePath, kept.state);
  ota.memoryState = kept.state;
  return {};
}

}  // namespace quelt::web_bundle
