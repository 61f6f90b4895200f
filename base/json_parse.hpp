// Reads a JSON text that comes from outside the program (a page's arguments, a browser message,
// a settings file) into a JSON value, in one pass. Nesting deeper than kMaxJsonDepth is refused
// as soon as the reader meets it, before any of it is built.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json_depth.hpp"
#include "base/result.hpp"

namespace quelt::json_io {

// How numbers are read. Nearest: a number that a double cannot hold exactly becomes the nearest
// double. Exact: such a number is refused when the value read, written out again, would stand
// for another number ("12345678901234567890123", a fraction with more digits than a double
// keeps); "1.5e3" read as 1500.0 is the same number and passes.
enum class NumberReading { Nearest, Exact };

// Exactly one JSON value (white space around it allowed). Fails with "nested deeper than 127
// levels" or the syntax fault ("parse error at line 1, column 3: ..."); with Exact numbers also
// with "the number <text> under \"<key>\" cannot be written back exactly" (the key of the
// member that holds it, or of the array it is in; without the key part at the top level).
Result<nlohmann::json> parse_json(std::string_view text,
                                  NumberReading numbers = NumberReading::Nearest);
// The same, members kept in the order of the text.
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text,
                                                  NumberReading numbers = NumberReading::Nearest);

// True when the JSON number texts `a` and `b` stand for the same number ("1.5e3" and "1500.0").
bool same_json_number(std::string_view a, std::string_view b);

}  // namespace quelt::json_io
