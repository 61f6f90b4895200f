// Adding the shell's MCP server to the clients whose configuration file the shell writes
// itself: Claude Desktop (JSON), Codex (TOML) and Goose (YAML). The file is read, edited in its
// format and replaced in one step, keeping the user's original beside it
// (see config_file_replace.hpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/environment.hpp"

namespace quelt::agent {

// Writes the entry "quelt-desktop" running `shim` into the file of client `id`
// ("claude-desktop", "codex" or "goose") and answers the file's path.
// Errors: "<id> is not set up through a config file" for another id; "no config folder"
// (Claude Desktop) or "no home folder" (Codex, Goose) when the path cannot be resolved; "the
// path of quelt-mcp is not UTF-8 text"; the editors' texts; the system's error texts of reading
// and writing. Any failure leaves the file untouched.
Result<std::filesystem::path> add_to_client_config(
    std::string_view id, const std::filesystem::path &shim,
    const platform::Env &env = platform::process_env());

}  // namespace quelt::agent
