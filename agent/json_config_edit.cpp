/*
 * Parses the configuration into an ordered tree, sets one entry in it and prints the tree again.
 * The checks on the document and the servers member come before the entry is written, so a refused
 * edit yields only an error.
 */
#include "agent/json_config_edit.hpp"

#include "agent/client_entry_read.hpp"
#include "base/json_parse.hpp"
#include "base/json_write.hpp"

namespace quelt::agent {

using json_io::OrderedJson;

Result<std::string> add_server_to_json_config(std::string_view text, std::string_view display_name,
                                              std::string_view servers_key,
                                              std::string_view command) {
  // Blank text skips the parser and keeps this empty object, so an empty file gains its first
  // entry like any other.
  OrderedJson doc = OrderedJson::object();
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    auto parsed = json_io::parse_ordered_json(text, json_io::NumberReading::Exact);
    if (!parsed.ok()) return make_error(std::string(display_name) + ": " + parsed.error());
    doc = std::move(*parsed);
  }
  if (!doc.is_object()) return make_error(std::string(display_name) + " is not a JSON object");

  std::string key(servers_key);
  if (!doc.contains(key)) doc[key] = OrderedJson::object();
  // A reference into `doc`: writing through it changes the document printed at the end.
  OrderedJson &servers = doc[key];
  if (!servers.is_object())
    return make_error("\"" + key + "\" in " + std::string(display_name) + " is not an object");

  OrderedJson entry = OrderedJson::object();
  entry["command"] = command;
  entry["args"] = OrderedJson::array();
  const std::string name(kServerEntryName);
  // Our entry as it should be, its members in any order: the text stays as the user wrote it.
  if (auto ours = servers.find(name); ours != servers.end() && ours->is_object() &&
                                      ours->size() == 2 && ours->value("command", "") == command &&
                                      ours->value("args", OrderedJson()) == OrderedJson::array())
    return std::string(text);
  // Assigning to an existing name keeps its position among the servers; a new name goes last.
  servers[name] = std::move(entry);
  return json_io::dump_pretty(doc) + "\n";
}

}  // namespace quelt::agent
