#include "agent/add_to_client.hpp"

#include "agent/client_config_file.hpp"
#include "agent/client_config_paths.hpp"
#include "agent/config_file_replace.hpp"
#include "agent/json_config_edit.hpp"
#include "agent/toml_config_edit.hpp"
#include "agent/yaml_config_edit.hpp"
#include "base/log.hpp"
#include "base/utf8_valid.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;

namespace {

// How the shell writes into one client's file.
struct ConfigClient {
  std::optional<fs::path> (*path)(const platform::Env &env);
  std::string_view no_path;  // the error when the path cannot be resolved
  bool utf8;                 // the file must be UTF-8 text
  Result<std::string> (*edit)(std::string_view text, std::string_view display_name,
                              std::string_view command);
  std::string_view temp_suffix;
  std::string_view log_target;
  std::string_view added;  // what the log line says was added
};

const ConfigClient kClaudeDesktop{
    claude_desktop_config_path,
    "no config folder",
    false,
    [](std::string_view text, std::string_view name, std::string_view command) {
      return add_server_to_json_config(text, name, "mcpServers", command);
    },
    ".quelt-tmp",
    "quelt_desktop_lib::agent::clients",
    "MCP server",
};
const ConfigClient kCodex{
    codex_config_path,
    "no home folder",
    true,
    add_server_to_codex_config,
    ".quelt-tmp",
    "quelt_desktop_lib::agent::clients",
    "MCP server",
};
const ConfigClient kGoose{
    goose_config_path,
    "no home folder",
    true,
    add_extension_to_goose_config,
    ".tmp",
    "quelt_desktop_lib::agent::goose",
    "extension",
};

Result<fs::path> add_to(const ConfigClient &client, const std::string &command,
                        const platform::Env &env) {
  auto path = client.path(env);
  if (!path) return make_error(std::string(client.no_path));
  QUELT_TRY(text, client.utf8 ? read_client_config_utf8(*path) : read_client_config(*path));
  QUELT_TRY(edited, client.edit(text.value_or(""), path->string(), command));
  // The entry is there already: the file is neither written nor backed up.
  if (text && edited == *text) return *path;
  QUELT_CHECK(replace_config_file(*path, edited, client.temp_suffix));
  QLOG_INFO(client.log_target, "added the quelt-desktop {} to {}", client.added, path->string());
  return *path;
}

}  // namespace

Result<fs::path> add_to_client_config(std::string_view id, const fs::path &shim,
                                      const platform::Env &env) {
  bool known = id == "claude-desktop" || id == "codex" || id == "goose";
  if (!known) return make_error(std::string(id) + " is not set up through a config file");
  // The entry carries the path as text; a path that is not UTF-8 would be written as another.
  const std::string &command = shim.native();
  if (!is_valid_utf8(command)) return make_error("the path of quelt-mcp is not UTF-8 text");
  if (id == "claude-desktop") return add_to(kClaudeDesktop, command, env);
  if (id == "codex") return add_to(kCodex, command, env);
  return add_to(kGoose, command, env);
}

}  // namespace quelt::agent
