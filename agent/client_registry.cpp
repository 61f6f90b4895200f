/*
 * Builds the status rows of the agent clients and the helper texts they need. For a client with a
 * readable file format, the path is resolved, the file read, the entry's command extracted, and
 * that command compared with the shim path. The comparison fills `configured` and `otherCommand`,
 * so a window can tell an entry for this shim from one that runs something else. Goose takes its
 * own route because its file is YAML, and Claude Code gets only a terminal command.
 */
#include "agent/client_registry.hpp"

#include <vector>

#include "agent/client_config_file.hpp"
#include "agent/client_config_paths.hpp"
#include "agent/client_entry_read.hpp"
#include "agent/goose_config.hpp"
#include "base/json_write.hpp"
#include "platform/folders.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;
using json_io::OrderedJson;

namespace {

// The command texts shown for the clients that are set up from a terminal.
struct CommandTexts {
  std::string codex, claude_code, gemini, vscode;
};

// The path is quoted once and reused. The VS Code text instead quotes the whole JSON record, whose
// braces and double quotes would otherwise be taken apart by the shell.
CommandTexts command_texts(const fs::path &shim) {
  std::string q = shell_quote_arg(shim.native());
  std::string name(kServerEntryName);
  return {
      .codex = "codex mcp add " + name + " -- " + q,
      .claude_code = "claude mcp add --scope user " + name + " -- " + q,
      .gemini = "gemini mcp add --scope user " + name + " " + q,
      .vscode = "code --add-mcp " + shell_quote_arg(vscode_server_json(shim)),
  };
}

// Three outcomes: no command gives false and null, a command that names the shim gives true and
// null, and a different command gives false and that command's text.
void add_status(OrderedJson &row, const std::optional<std::string> &command, const fs::path &shim) {
  bool configured = command && same_program_path(*command, shim);
  row["configured"] = configured;
  row["otherCommand"] = command && !configured ? OrderedJson(*command) : OrderedJson(nullptr);
}

// Splits at slashes and drops empty and "." parts: "/opt//q/./quelt-mcp" gives "opt", "q",
// "quelt-mcp". A ".." is kept as a part and not resolved. The parts are views into `path`, so they
// must not outlive its text.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    // In the last part `slash` is npos, and substr then takes everything that is left.
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The entry's command in the client's file; nothing when the file is missing or unreadable
// or holds no usable entry.
std::optional<std::string> entry_command(std::string_view id, const fs::path &path) {
  auto text = read_client_config(path);
  // Two layers are tested: a failed read first, then a read that succeeded but found no file.
  if (!text.ok() || !*text) return std::nullopt;
  if (id == "codex") return toml_entry_command(**text);
  return json_entry_command(**text, id == "vscode" ? "servers" : "mcpServers");
}

// Guards the JSON and TOML readers: "goose" has a path as well, but its YAML would not parse
// there.
bool reads_json_or_toml(std::string_view id) {
  return id == "claude-desktop" || id == "cursor" || id == "vscode" || id == "lmstudio" ||
         id == "codex" || id == "gemini";
}

}  // namespace

std::optional<fs::path> quelt_mcp_path() {
  auto dir = platform::executable_dir();
  if (!dir.ok() || dir->empty()) return std::nullopt;
  return *dir / "quelt-mcp";
}

bool same_program_path(std::string_view command, const fs::path &shim) {
  const std::string &own = shim.native();
  // Keeps front() below off an empty string, and an empty command never counts as a match.
  if (command.empty() || own.empty()) return false;
  // The split loses the leading slash, so without this test "opt/quelt-mcp" would equal
  // "/opt/quelt-mcp".
  if ((command.front() == '/') != (own.front() == '/')) return false;
  return components(command) == components(own);
}

std::string shell_quote_arg(std::string_view text) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
  };
  // An empty text must be quoted too, or the word would vanish from the command line.
  bool quote = text.empty();
  for (char c : text) quote = quote || !plain(c);
  if (!quote) return std::string(text);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string vscode_server_json(const fs::path &shim) {
  OrderedJson record = OrderedJson::object();
  record["name"] = kServerEntryName;
  record["type"] = "stdio";
  record["command"] = shim.native();
  record["args"] = OrderedJson::array();
  return json_io::dump_compact(record);
}

OrderedJson read_client_config_status(const fs::path &shim, std::string_view id,
                                      std::string_view name, std::string_view action,
                                      const std::optional<std::string> &command,
                                      const platform::Env &env) {
  OrderedJson row = OrderedJson::object();
  row["id"] = id;
  row["name"] = name;
  row["action"] = action;
  // Without a command text the key is left out of the row, not set to null.
  if (command) row["command"] = *command;
  // Stays empty when the id is not read here or its path cannot be resolved; the row then shows
  // `configured` as false.
  std::optional<std::string> entry;
  if (reads_json_or_toml(id))
    if (auto path = client_config_path(id, env)) entry = entry_command(id, *path);
  add_status(row, entry, shim);
  return row;
}

OrderedJson list_agent_clients(const fs::path &shim, const platform::Env &env) {
  CommandTexts texts = command_texts(shim);
  OrderedJson rows = OrderedJson::array();

  OrderedJson goose = {{"id", "goose"}, {"name", "Goose"}, {"action", "config"}};
  if (auto path = goose_config_path(env)) {
    auto config = read_goose_config(*path);
    // A configuration that cannot be read counts as one without the entry; null is kept for the
    // case where no path is known.
    add_status(goose, config.ok() ? goose_entry_command(*config) : std::nullopt, shim);
  } else {
    goose["configured"] = nullptr;
    goose["otherCommand"] = nullptr;
  }
  rows.push_back(std::move(goose));

  rows.push_back(
      read_client_config_status(shim, "claude-desktop", "Claude Desktop", "config", {}, env));
  rows.push_back(read_client_config_status(shim, "cursor", "Cursor", "link", {}, env));
  rows.push_back(read_client_config_status(shim, "vscode", "VS Code", "link", texts.vscode, env));
  rows.push_back(read_client_config_status(shim, "lmstudio", "LM Studio", "link", {}, env));
  rows.push_back(read_client_config_status(shim, "codex", "Codex", "config", texts.codex, env));
  rows.push_back({{"id", "claude-code"},
                  {"name", "Claude Code"},
                  {"action", "command"},
                  {"command", texts.claude_code}});
  rows.push_back(
      read_client_config_status(shim, "gemini", "Gemini CLI", "command", texts.gemini, env));
  return rows;
}

OrderedJson list_agent_clients(const fs::path &shim) {
  return list_agent_clients(shim, platform::process_env());
}

}  // namespace quelt::agent
