// The user's update channel from the desktop settings file `quelt-desktop.json` in the app data
// folder, which the shell only reads: "beta" or "stable". Everything unusable gives "beta"; only
// a channel text other than the two is logged ("unknown update channel <quoted>, using beta").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelt::shell_update {

inline constexpr const char *kDesktopSettingsFileName = "quelt-desktop.json";
inline constexpr const char *kDefaultUpdateChannel = "beta";

// The channel named by the settings text: one JSON object whose optional member
// `updateChannel` is a text or null (other members ignored; the member given twice, another
// type or anything but white space after the object make the text unusable).
std::string update_channel_from_settings(std::string_view settings_text);

// Reads the settings file of `app_data_folder` afresh (at most 1 MiB of it; an unreadable or
// larger file gives "beta") and gives its channel.
std::string read_update_channel(const std::filesystem::path &app_data_folder);

}  // namespace quelt::shell_update
