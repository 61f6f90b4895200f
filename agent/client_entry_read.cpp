/*
 * Descends from the root of a client's configuration to the one string that holds the entry's
 * command, in JSON, TOML or YAML. The JSON and TOML readers parse the text themselves, while the
 * YAML reader takes a node that is already parsed. Each reader turns a failed step into nothing,
 * so callers cannot tell a broken file from an absent entry.
 */
#include "agent/client_entry_read.hpp"

#include <toml++/toml.h>

#include <exception>

#include "agent/goose_config.hpp"
#include "base/json_parse.hpp"

namespace quelt::agent {

std::optional<std::string> json_entry_command(std::string_view text, std::string_view servers_key) {
  auto doc = json_io::parse_json(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto servers = doc->find(servers_key);
  // An absent key gives end(), which must not be dereferenced, so the end test stands before the
  // kind test at each level.
  if (servers == doc->end() || !servers->is_object()) return std::nullopt;
  auto entry = servers->find(kServerEntryName);
  if (entry == servers->end() || !entry->is_object()) return std::nullopt;
  auto command = entry->find("command");
  if (command == entry->end() || !command->is_string()) return std::nullopt;
  return command->get<std::string>();
}

std::optional<std::string> toml_entry_command(std::string_view text) {
  try {
    toml::table doc = toml::parse(text);
    // Indexing an absent key or a value that is no table yields an empty view, so the chain needs
    // no checks between levels; only the parse can throw on bad text.
    return doc["mcp_servers"][kServerEntryName]["command"].value<std::string>();
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<std::string> goose_entry_command(const YAML::Node &config) {
  auto extensions = yaml_member(config, "extensions");
  if (!extensions) return std::nullopt;
  auto entry = yaml_member(*extensions, kServerEntryName);
  if (!entry || !entry->IsMap()) return std::nullopt;
  auto cmd = yaml_member(*entry, "cmd");
  if (!cmd) return std::nullopt;
  return yaml_string(*cmd);
}

}  // namespace quelt::agent
