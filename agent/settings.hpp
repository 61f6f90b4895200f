// The agent access settings and their file agent-access.json in the app data folder: the
// programs the user allowed "always" and whether tool-call payloads are recorded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "base/result.hpp"

namespace quelt::agent {

inline constexpr const char *kSettingsFileName = "agent-access.json";

struct AgentSettings {
  std::vector<AllowedProgram> allowed;
  bool record_payloads = false;
};

// Reads the settings text: one JSON object (white space around it allowed) with "allowed" (an
// array of complete AllowedProgram objects) and "recordPayloads" (a boolean), both optional;
// other keys ignored; a repeated key, a wrong type or trailing text refuse the whole text.
Result<AgentSettings> parse_agent_settings(std::string_view text);

// The file's text: two spaces of indentation, no line break after the closing brace. Fails
// when a program path is not UTF-8.
Result<std::string> agent_settings_text(const AgentSettings &settings);

// Reads agent-access.json in `folder`. A missing file gives the defaults. A file that cannot
// be read or is not valid is kept as agent-access.json.bad (with a warning in the log) and the
// defaults are used.
AgentSettings load_agent_settings(const std::filesystem::path &folder);

// Writes the whole record: the folder is created when missing, the text goes to
// agent-access.json.tmp (mode 0600, flushed to disk) and is renamed onto agent-access.json, and
// the folder is flushed. The error is the system's error text.
Status save_agent_settings(const std::filesystem::path &folder, const AgentSettings &settings);

}  // namespace quelt::agent
