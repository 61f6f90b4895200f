// The agent socket: where the shell listens for quelt-mcp and where quelt-mcp finds it. Both
// programs compile this piece, so they reach the same path for the same user.
//
// The socket lives in a private folder of the user: $XDG_RUNTIME_DIR/com.wextaldb.quelt.desktop,
// else com.wextaldb.quelt.desktop-<uid> in $TMPDIR (default /tmp). Its file name is
// "com.wextaldb.quelt.desktop.agent." followed by the user part: the account name of the
// effective user with every character other than an ASCII letter, digit or "-" replaced by one
// "_" (a name that is not UTF-8 gives an empty user part).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/folders.hpp"

namespace quelt::platform {

// The user part of the socket name for a user name (one "_" per replaced character).
std::string sanitize_pipe_user(std::string_view user);

// The account name of the effective user; empty when the system has none.
std::string current_account_name();

// The socket's file name for the current account.
std::string agent_pipe_name();
std::string agent_pipe_name_for(std::string_view account);

// The socket folder for `env` and `uid` (the path only).
std::filesystem::path agent_socket_folder(const Env &env, uid_t uid);

// Checks the socket folder: a real folder (not a symbolic link) of `uid` that nobody else may
// enter (no group or other permission bits). With `create`, a missing folder is made with mode
// 0700 first (its parent must exist).
Status check_agent_socket_folder(const std::filesystem::path &folder, uid_t uid, bool create);

// The socket path of the current user: the folder for the process environment, checked (and
// created with `create`), joined with agent_pipe_name().
Result<std::filesystem::path> agent_socket_path(bool create, const Env &env = process_env());

}  // namespace quelt::platform
