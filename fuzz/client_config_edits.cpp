// The editors that put the shell's server entry into an agent client's configuration (JSON,
// Codex's TOML, Goose's YAML), fed any text: an edit either refuses plainly or gives a text that
// reads back with the entry running our program, and a second edit of that text succeeds and
// changes nothing.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent/client_entry_read.hpp"
#include "agent/goose_config.hpp"
#include "agent/json_config_edit.hpp"
#include "agent/toml_config_edit.hpp"
#include "agent/yaml_config_edit.hpp"
#include "base/json_parse.hpp"

namespace {

using namespace quelt;
using namespace quelt::agent;

// A path with a space, a quote and a non-ASCII letter: every quoting rule is exercised.
constexpr std::string_view kCommand = "/opt/Quelt D\xC3\xA9sktop/it's/quelt-mcp";

[[noreturn]] void fail(const char *kind, const char *what, const std::string &text) {
  std::fprintf(stderr, "%s: %s\n---\n%s\n---\n", kind, what, text.c_str());
  std::abort();
}

Result<std::string> edit(int kind, std::string_view text) {
  switch (kind) {
    case 0:
      return add_server_to_json_config(text, "config.json", "mcpServers", kCommand);
    case 1:
      return add_server_to_codex_config(text, "config.toml", kCommand);
    default:
      return add_extension_to_goose_config(text, "config.yaml", kCommand);
  }
}

std::optional<std::string> read_back(int kind, std::string_view text) {
  switch (kind) {
    case 0:
      return json_entry_command(text, "mcpServers");
    case 1:
      return toml_entry_command(text);
    default: {
      auto config = parse_goose_config(text, "config.yaml");
      if (!config) return std::nullopt;
      return goose_entry_command(*config);
    }
  }
}

// The document without our entry (and without a servers table that only held it), so that
// the original and the edited text can be compared for everything else.
std::optional<nlohmann::ordered_json> json_rest(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return nlohmann::ordered_json::object();
  auto read = quelt::json_io::parse_ordered_json(text);
  if (!read.ok() || !read->is_object()) return std::nullopt;
  nlohmann::ordered_json doc = std::move(read).value();
  auto servers = doc.find("mcpServers");
  if (servers != doc.end() && servers->is_object()) {
    servers->erase("quelt-desktop");
    if (servers->empty()) doc.erase(servers);
  }
  return doc;
}

std::optional<toml::table> toml_rest(std::string_view text) {
  try {
    toml::table doc = toml::parse(text);
    if (auto *servers = doc["mcp_servers"].as_table()) {
      servers->erase("quelt-desktop");
      if (servers->empty()) doc.erase("mcp_servers");
    }
    return doc;
  } catch (const toml::parse_error &) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  const char *names[] = {"json", "toml", "yaml"};
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  auto edited = edit(kind, text);
  if (!edited) return 0;
  if (read_back(kind, *edited) != std::string(kCommand))
    fail(names[kind], "the edited text does not run our program", *edited);
  // Everything but the entry is kept.
  if (kind == 0) {
    auto before = json_rest(text), after = json_rest(*edited);
    if (!before || !after || *before != *after)
      fail("json", "the rest of the file changed", *edited);
  } else if (kind == 1) {
    auto before = toml_rest(text), after = toml_rest(*edited);
    if (!before || !after || *before != *after)
      fail("toml", "the rest of the file changed", *edited);
  }
  auto again = edit(kind, *edited);
  if (!again) fail(names[kind], "the edited text cannot be edited again", *edited);
  if (*again != *edited)
    fail(names[kind], "a second edit changed the text",
         *edited + "\n--- edited again ---\n" + *again);
  return 0;
}
