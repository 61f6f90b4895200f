/*
 * Wraps the boot-state reader and writer so that loading has no error result: an unusable file is
 * renamed out of the way and the empty state returned, while saving reports its failure. Loading
 * can therefore change the disk.
 */
#include "web_bundle/state_keeper.hpp"

#include <cerrno>
#include <cstdio>

#include "base/file_io.hpp"
#include "base/log.hpp"

namespace quelt::web_bundle {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::ota";
}

std::filesystem::path rejected_state_path(const Ota &ota) {
  // `+=` lengthens the file name itself, where `/=` would name an entry below it.
  auto path = ota.statePath;
  path += ".bad";
  return path;
}

BootState load_kept_state(Ota &ota) {
  auto read = read_boot_state(ota.statePath);
  if (!read.unusable) return std::move(read.state);
  // Renaming keeps the bytes even of a file that cannot be read, and replaces an older copy.
  const auto aside = rejected_state_path(ota);
  // A failed rename changes only the warning; the caller gets the empty state either way.
  if (std::rename(ota.statePath.c_str(), aside.c_str()) == 0) {
    QLOG_WARN(kTarget,
              "boot state {} cannot be used ({}); kept as {}, starting from the empty state",
              ota.statePath.string(), *read.unusable, aside.string());
  } else {
    QLOG_WARN(
        kTarget,
        "boot state {} cannot be used ({}) nor kept as {} ({}); starting from the empty state",
        ota.statePath.string(), *read.unusable, aside.string(), os_error_text(errno));
  }
  return BootState{};
}

Status save_kept_state(Ota &ota, const BootState &state) {
  return write_boot_state(ota.statePath, state);
}

}  // namespace quelt::web_bundle
