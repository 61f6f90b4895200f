// Reads a JSON text that comes from outside the program (a page's arguments, a browser message,
// a settings file) into a JSON value, in one pass. Nesting deeper than kMaxJsonDepth is refused
// as soon as the reader meets it, before any of it is built.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/json_depth.hpp"
#include "base/result.hpp"

namespace quelt::json_io {

// How numbers are read. Nearest: a number that a double cannot hold exactly becomes the nearest
// double. Exact: such a number is refused when the value read, written out again, would stand
// for another number ("12345678901234567890123", a fraction with more digits than a double
// keeps); "1.5e3" read as 1500.0 is the same number and passes.
enum class NumberReading { Nearest, Exact };

// Exactly one JSON value, with nothing but JSON white space around it (a NUL byte anywhere is
// refused, as is any other text after the value). Fails with "nested deeper than 127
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

// Whether `text` is exactly one JSON value by the same rules, at any depth: nothing is built, so
// a text the program wrote itself around outside values can be checked even where that makes
// it deeper than parse_json reads.
bool is_json_text(std::string_view text);

// The member `key` of the object that `text` holds, as the text it is written with (without the
// white space around it; the last one when the key repeats), so that a value can be echoed
// exactly, digits of integers beyond 64 bits included. Nothing when the text is not an object
// or has no such member. Meant for a text that parse_json accepted: the scan only finds where
// members begin and end, and checks nothing else.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

}  // namespace quelt::json_io
