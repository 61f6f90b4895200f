// Putting the server entry into Codex's config.toml: text in, text or error out, no I/O.
//
// The text is edited in place: the statements of an earlier entry "quelt-desktop" (its table,
// its sub-tables, or keys that define it) are cut out and the table
//
//   [mcp_servers.quelt-desktop]
//   command = "<command>"
//   args = []
//
// is written where the old entry stood, else after the last table of mcp_servers, else at the
// end. Every other byte stays as it was (comments, number formats, inline tables, other
// tables), except that a [mcp_servers] header with no keys of its own left is dropped. The
// result is parsed again and must hold exactly the old settings plus the new entry. A text
// that already holds this entry, under any spelling of its keys, is given back as it is.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::agent {

// Errors: "<display_name>: <parser's message>" for text that is not TOML;
// "\"mcp_servers\" in Codex's config.toml is not a table" when it is an inline table or any
// other value; "<display_name>: the entry could not be written without changing other
// settings" when the edited text would not read back as it should.
Result<std::string> add_server_to_codex_config(std::string_view text, std::string_view display_name,
                                               std::string_view command);

}  // namespace quelt::agent
