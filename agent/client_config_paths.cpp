/*
 * Turns a client id into a file path by choosing a base folder from the environment and appending
 * a fixed relative path. The base helpers try a specific variable first and then a folder under
 * HOME. A base that cannot be resolved passes through `below` as nothing, so a caller gets a
 * joined path or none. The file system is not consulted, so a returned path may name no file.
 */
#include "agent/client_config_paths.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is set to an absolute path.
std::optional<fs::path> absolute_var(const platform::Env &env, const char *name) {
  auto value = env(name);
  // A relative value counts as unset: with XDG_CONFIG_HOME=conf and HOME=/home/u, config_home
  // gives /home/u/.config.
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> home(const platform::Env &env) {
  return absolute_var(env, "HOME");
}

std::optional<fs::path> config_home(const platform::Env &env) {
  if (auto dir = absolute_var(env, "XDG_CONFIG_HOME")) return dir;
  if (auto dir = home(env)) return *dir / ".config";
  return std::nullopt;
}

std::optional<fs::path> codex_home(const platform::Env &env) {
  // Any non-empty CODEX_HOME is taken as it stands, without the absolute-path test that the other
  // variables go through.
  if (auto dir = env("CODEX_HOME"); dir && !dir->empty()) return fs::path(*dir);
  if (auto dir = home(env)) return *dir / ".codex";
  return std::nullopt;
}

// `relative` must not start with a slash, because the path operator would then discard `dir`.
std::optional<fs::path> below(std::optional<fs::path> dir, const char *relative) {
  if (!dir) return std::nullopt;
  return *dir / relative;
}

}  // namespace

std::optional<fs::path> goose_config_path(const platform::Env &env) {
  return below(config_home(env), "goose/config.yaml");
}

std::optional<fs::path> claude_desktop_config_path(const platform::Env &env) {
  return below(config_home(env), "Claude/claude_desktop_config.json");
}

std::optional<fs::path> codex_config_path(const platform::Env &env) {
  return below(codex_home(env), "config.toml");
}

std::optional<fs::path> client_config_path(std::string_view id, const platform::Env &env) {
  if (id == "goose") return goose_config_path(env);
  if (id == "claude-desktop") return claude_desktop_config_path(env);
  if (id == "codex") return codex_config_path(env);
  if (id == "cursor") return below(home(env), ".cursor/mcp.json");
  if (id == "vscode") return below(config_home(env), "Code/User/mcp.json");
  if (id == "lmstudio") return below(home(env), ".lmstudio/mcp.json");
  if (id == "gemini") return below(home(env), ".gemini/settings.json");
  return std::nullopt;
}

}  // namespace quelt::agent
