// The program's folders on Linux: the roaming and local application-data folders (joined with
// the application identifier), the per-user temporary folder, Downloads, the user profile and
// the executable's folder.
//
// Environment values that are empty or not absolute paths count as not set.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/app_identity.hpp"
#include "base/result.hpp"
#include "platform/environment.hpp"

namespace quelt::platform {

using quelt::kAppIdentifier;

// The user's profile folder: $USERPROFILE when set, else $HOME.
Result<std::filesystem::path> profile_dir(const Env &env = process_env());
// The user's roaming application-data folder: $APPDATA, else $XDG_CONFIG_HOME, else
// ~/.config.
Result<std::filesystem::path> roaming_data_dir(const Env &env = process_env());
// The user's local application-data folder: $LOCALAPPDATA, else $XDG_DATA_HOME, else
// ~/.local/share.
Result<std::filesystem::path> local_data_dir(const Env &env = process_env());
// The app data folder and the local data folder: the two above joined with the identifier.
Result<std::filesystem::path> app_data_dir(const Env &env = process_env());
Result<std::filesystem::path> app_local_data_dir(const Env &env = process_env());
// Downloads: $XDG_DOWNLOAD_DIR, else ~/Downloads.
Result<std::filesystem::path> downloads_dir(const Env &env = process_env());

// The per-user temporary folder: $XDG_RUNTIME_DIR (already private to the user), else
// $TMPDIR (default /tmp) joined with "quelt-<uid>". Only resolves the path.
Result<std::filesystem::path> temp_dir_path(const Env &env, uid_t uid);
// Resolves the temporary folder for the current user and makes sure it exists as a real
// folder owned by the user with mode 0700 (created when missing; a folder of someone else or a
// symbolic link in its place is an error).
Result<std::filesystem::path> temp_dir(const Env &env = process_env());
// Makes `dir` a private folder of `uid` (mode 0700), creating it when missing.
Status ensure_private_dir(const std::filesystem::path &dir, uid_t uid);

// The folder that holds the running executable (from /proc/self/exe).
Result<std::filesystem::path> executable_dir();

}  // namespace quelt::platform
