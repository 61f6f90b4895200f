// Reading back the shell's server entry "quelt-desktop" from the text of an agent client's
// configuration: the command the entry runs, or nothing when there is no usable entry (text that
// does not parse, a level that is missing or of the wrong kind, a command that is not a string).
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

namespace quelt::agent {

inline constexpr std::string_view kServerEntryName = "quelt-desktop";
inline constexpr std::string_view kServerDisplayName = "Quelt Desktop";

// JSON: <servers_key>."quelt-desktop".command of the top-level object.
std::optional<std::string> json_entry_command(std::string_view text, std::string_view servers_key);

// TOML (Codex): mcp_servers."quelt-desktop".command; either level may be an inline table.
std::optional<std::string> toml_entry_command(std::string_view text);

// YAML (Goose): extensions."quelt-desktop".cmd, looking through tags at every level.
std::optional<std::string> goose_entry_command(const YAML::Node &config);

}  // namespace quelt::agent
