// Reads a JSON text that comes from outside the program (a page's arguments, a browser message,
// a settings file) into a JSON value, in one pass. Nesting deeper than kMaxJsonDepth is refused
// as soon as the reader meets it, before any of it is built.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json_depth.hpp"
#include "base/result.hpp"

namespace quelt::json_io {

// Exactly one JSON value (white space around it allowed). Fails with "nested deeper than 127
// levels" or the syntax fault ("parse error at line 1, column 3: ...").
Result<nlohmann::json> parse_json(std::string_view text);
// The same, members kept in the order of the text.
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

}  // namespace quelt::json_io
