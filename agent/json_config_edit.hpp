// Putting the server entry into a JSON configuration (Claude Desktop's): text in, text or error
// out, no I/O. The document is rewritten whole with two-space indentation, its members kept in
// their order; only the entry "quelt-desktop" in the servers object changes.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::agent {

// `text` is the file's content (empty, or only spaces, tabs and line breaks, is an empty
// object); `display_name` is the file's path as shown in errors; `command` the program the
// entry runs (UTF-8). The entry {"command": <command>, "args": []} replaces a member of that
// name in place, or is added at the end of `servers_key`; a text that already holds this entry
// (its members in any order) is given back as it is.
// A number that would be written back as another ("12345678901234567890123" as
// "1.2345678901234568e+22") refuses the edit; one written in another form with the same value
// ("1.5e3" as "1500.0") does not.
// Errors: "<display_name>: <parser's message>" (also "<display_name>: the number <text> under
// \"<key>\" cannot be written back exactly"), "<display_name> is not a JSON object",
// "\"<servers_key>\" in <display_name> is not an object".
Result<std::string> add_server_to_json_config(std::string_view text, std::string_view display_name,
                                              std::string_view servers_key,
                                              std::string_view command);

}  // namespace quelt::agent
