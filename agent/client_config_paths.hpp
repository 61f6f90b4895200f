// Where the agent clients keep their lists of MCP servers on Linux. The paths are resolved from
// the environment at each call: $XDG_CONFIG_HOME (default ~/.config) for the clients that keep
// their settings among the user's configuration, $HOME for those with a dot folder in the home
// folder, and $CODEX_HOME (default ~/.codex) for Codex. A folder that cannot be resolved leaves
// the client without a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace quelt::agent {

// ~/.config/goose/config.yaml
std::optional<std::filesystem::path> goose_config_path(
    const platform::Env &env = platform::process_env());
// ~/.config/Claude/claude_desktop_config.json
std::optional<std::filesystem::path> claude_desktop_config_path(
    const platform::Env &env = platform::process_env());
// $CODEX_HOME/config.toml, else ~/.codex/config.toml
std::optional<std::filesystem::path> codex_config_path(
    const platform::Env &env = platform::process_env());

// The configuration file of a client by its id: the three above and "cursor"
// (~/.cursor/mcp.json), "vscode" (~/.config/Code/User/mcp.json), "lmstudio"
// (~/.lmstudio/mcp.json) and "gemini" (~/.gemini/settings.json). Nothing for other ids.
std::optional<std::filesystem::path> client_config_path(
    std::string_view id, const platform::Env &env = platform::process_env());

}  // namespace quelt::agent
