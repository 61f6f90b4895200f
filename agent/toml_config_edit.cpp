/*
 * Edits TOML text so that it holds one server entry, by copying byte ranges of the source and not
 * by printing the parsed document. The text is parsed with toml++ to judge it and scanned by
 * toml_statements to find the ranges. A first pass marks the statements to cut and finds the place
 * for the new table, a second copies the rest around it. The parsed tables from before and after,
 * each without the entry, must then be equal, so an edit that touched another setting ends as an
 * error.
 */
#include "agent/toml_config_edit.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "agent/client_entry_read.hpp"
#include "agent/toml_statements.hpp"

namespace quelt::agent {

namespace {

using Kind = TomlStatement::Kind;
using Key = std::vector<std::string>;

const Key kServers{"mcp_servers"};
const Key kEntry{"mcp_servers", std::string(kServerEntryName)};

// Compares whole key parts: mcp_servers."quelt-desktop-2" does not start with the two parts of
// kEntry.
bool starts_with(const Key &key, const Key &prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

Key joined(const Key &a, const Key &b) {
  Key out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += ch;
    }
  }
  return out + "\"";
}

Result<toml::table> parse(std::string_view text, std::string_view display_name) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error &e) {
    const auto &at = e.source().begin;
    return make_error(fmt::format("{}: {} at line {} column {}", display_name, e.description(),
                                  at.line, at.column));
  } catch (const std::exception &e) {
    return make_error(fmt::format("{}: {}", display_name, e.what()));
  }
}

// The document without the entry, and without mcp_servers when nothing else is in it.
toml::table without_entry(toml::table doc) {
  if (auto *servers = doc["mcp_servers"].as_table()) {
    servers->erase(kServerEntryName);
    // An empty mcp_servers counts as absent; otherwise dropping a bare header or adding the first
    // entry would look like a change to other settings.
    if (servers->empty()) doc.erase("mcp_servers");
  }
  return doc;
}

bool is_our_entry(const toml::node *entry, std::string_view command) {
  const auto *table = entry ? entry->as_table() : nullptr;
  // An entry with a third key, such as env, does not count, and is rewritten with just command and
  // args.
  if (!table || table->size() != 2) return false;
  const auto *args = (*table)["args"].as_array();
  return (*table)["command"].value<std::string>() == command && args && args->empty();
}

std::string_view line_ending(std::string_view text) {
  // The first line break decides for the whole text: "a\r\nb\n" gives \r\n, and a text without a
  // break gives \n.
  auto lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

Result<std::string> add_server_to_codex_config(std::string_view text, std::string_view display_name,
                                               std::string_view command) {
  QUELT_TRY(before, parse(text, display_name));
  // A table header cannot extend an inline table, so such a document is refused before any
  // editing.
  if (auto servers = before["mcp_servers"];
      servers && (!servers.is_table() || servers.as_table()->is_inline()))
    return make_error("\"mcp_servers\" in Codex's config.toml is not a table");
  // Our entry as it should be, however its keys are written: nothing to change.
  if (is_our_entry(before["mcp_servers"][kServerEntryName].node(), command))
    return std::string(text);
  QUELT_TRY(statements, toml_statements(text));

  // Mark the statements of the old entry, and find the sections of mcp_servers.
  std::vector<bool> cut(statements.size(), false);
  std::optional<std::size_t> old_place;       // where the old entry's first table began
  std::optional<std::size_t> servers_header;  // the [mcp_servers] statement
  std::optional<std::size_t> last_servers;    // last statement kept in a section of mcp_servers
  Key section;
  bool in_entry_section = false;
  bool servers_has_keys = false;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const auto &st = statements[i];
    if (st.kind == Kind::Table || st.kind == Kind::ArrayTable) {
      // A header sets the section for the keys below it. Before the first header the section is
      // empty, so a top-level mcp_servers.quelt-desktop.command is recognised through joined as
      // well.
      section = st.key;
      in_entry_section = starts_with(section, kEntry);
      if (in_entry_section && !old_place) old_place = st.begin;
      if (st.kind == Kind::Table && section == kServers) servers_header = i;
    } else if (st.kind == Kind::KeyValue && section == kServers &&
               !starts_with(joined(section, st.key), kEntry)) {
      servers_has_keys = true;
    }
    if (in_entry_section ||
        (st.kind == Kind::KeyValue && starts_with(joined(section, st.key), kEntry)))
      cut[i] = st.kind != Kind::Trivia || in_entry_section;
    if (!cut[i] && st.kind != Kind::Trivia && starts_with(section, kServers)) last_servers = i;
  }
  // A removed table keeps the comments and blank lines between its last key and the next
  // header: they belong to what follows.
  for (std::size_t i = statements.size(); i-- > 0;) {
    if (!cut[i] || statements[i].kind != Kind::Trivia) continue;
    std::size_t next = i + 1;
    while (next < statements.size() && statements[next].kind == Kind::Trivia) ++next;
    if (next == statements.size() || !cut[next]) cut[i] = false;
  }
  // A [mcp_servers] header with no keys outside the old entry is not needed, because the new
  // table's header defines its parent by itself. If it was also the last statement kept for
  // mcp_servers, the new table takes its place, unless an old entry table already gave one.
  if (servers_header && !servers_has_keys) {
    cut[*servers_header] = true;
    if (last_servers == *servers_header)
      old_place = old_place.value_or(statements[*servers_header].begin);
  }

  // place is the beginning or end of a statement, or the end of the text, so the copying loop can
  // insert the block without splitting a statement.
  std::size_t place = text.size();
  if (old_place)
    place = *old_place;
  else if (last_servers && !cut[*last_servers])
    place = statements[*last_servers].end;

  const std::string nl(line_ending(text));
  std::string block = "[mcp_servers." + std::string(kServerEntryName) + "]" + nl +
                      "command = " + toml_string(command) + nl + "args = []" + nl;
  std::string out;
  out.reserve(text.size() + block.size() + 4);
  bool inserted = false;
  bool after_block = false;
  auto insert = [&] {
    if (!out.empty() && !out.ends_with('\n')) out += nl;
    // A blank line before the block, whichever line ending the lines before it have.
    if (!out.empty() && !out.ends_with("\n\n") && !out.ends_with("\n\r\n")) out += nl;
    out += block;
    inserted = after_block = true;
  };
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const auto &st = statements[i];
    if (!inserted && st.begin >= place) insert();
    if (cut[i]) continue;
    // Keep a blank line between the new table and a header that follows at once.
    if (after_block && (st.kind == Kind::Table || st.kind == Kind::ArrayTable)) out += nl;
    after_block = false;
    out.append(text.substr(st.begin, st.end - st.begin));
  }
  // Reached when no statement begins at or after place: the block goes at the end, or the text was
  // empty.
  if (!inserted) insert();

  QUELT_TRY(after, parse(out, display_name));
  // The entry is read back as well, which covers the escaping done by toml_string.
  if (!is_our_entry(after["mcp_servers"][kServerEntryName].node(), command) ||
      without_entry(std::move(before)) != without_entry(std::move(after)))
    return make_error(std::string(display_name) +
                      ": the entry could not be written without changing other settings");
  return out;
}

}  // namespace quelt::agent
