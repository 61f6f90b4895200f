// The agent clients that the shell offers its MCP server to, in the order the settings window
// lists them, and the status of each: whether its configuration holds the entry
// "quelt-desktop" and runs quelt-mcp beside the shell. Every call reads the environment and the
// clients' files afresh; nothing is cached and nothing fails (a file that cannot be read or
// parsed reads as no entry).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace quelt::agent {

// quelt-mcp in the folder of the running executable (/proc/self/exe); nothing when that
// cannot be determined. Whether the file exists is not checked.
std::optional<std::filesystem::path> quelt_mcp_path();

// The eight client rows for the shim path, in this order: goose, claude-desktop, cursor,
// vscode, lmstudio, codex, claude-code, gemini. A row holds `id`, `name`, `action` ("config",
// "link" or "command"), `command` (the terminal command, on vscode, codex, claude-code and
// gemini), `configured` and `otherCommand` (not on claude-code, whose file is not read;
// `configured` is null on goose when Goose's folder cannot be resolved).
nlohmann::ordered_json list_agent_clients(const std::filesystem::path &shim);
nlohmann::ordered_json list_agent_clients(const std::filesystem::path &shim,
                                          const platform::Env &env);

// One row for a client whose file is JSON or TOML (claude-desktop, cursor, vscode, lmstudio,
// codex, gemini); any other id reads nothing and shows no entry.
nlohmann::ordered_json read_client_config_status(const std::filesystem::path &shim,
                                                 std::string_view id, std::string_view name,
                                                 std::string_view action,
                                                 const std::optional<std::string> &command,
                                                 const platform::Env &env);

// True when the command, taken as a path, names the shim: components compared one by one,
// with repeated separators and "." components making no difference.
bool same_program_path(std::string_view command, const std::filesystem::path &shim);

// The text as one word for a POSIX shell: unchanged when it holds only letters, digits and
// @%+=:,./-_; otherwise between single quotes, each single quote written as '\''.
std::string shell_quote_arg(std::string_view text);

// {"name":"quelt-desktop","type":"stdio","command":<shim>,"args":[]} as compact JSON.
std::string vscode_server_json(const std::filesystem::path &shim);

}  // namespace quelt::agent
