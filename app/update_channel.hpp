// The shell's update channel from the desktop settings file `quelt-desktop.json` in the app
// data folder: "beta" or "stable"; "beta" for a missing file or field, and (with a warning) for
// any other value.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelt::app {

inline constexpr const char *kDesktopSettingsFileName = "quelt-desktop.json";
inline constexpr const char *kDefaultUpdateChannel = "beta";

// The channel named by the settings text (pure; logs the warning for an unknown value).
std::string update_channel_from_settings(std::string_view settings_text);

// Reads the settings file of `app_data_folder` (at most 1 MiB of it) and gives its channel.
std::string read_update_channel(const std::filesystem::path &app_data_folder);

}  // namespace quelt::app
