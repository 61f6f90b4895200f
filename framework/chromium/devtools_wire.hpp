// The text form of DevTools messages where bodies are large: JSON strings written and read in
// runs (memchr and bulk copies) instead of one character at a time, so a message that carries
// megabytes of Base64 or JSON text costs little more than copying it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quelt::framework::chromium {

// Appends `text` as a JSON string (quotes included). Text that is not UTF-8 has its bad bytes
// replaced by U+FFFD, as the browser would refuse the message otherwise.
void append_json_string(std::string &out, std::string_view text);

// Parses one message from the browser. String values longer than `large` bytes are cut out of
// the text and decoded in runs before the rest is parsed, then moved into their place. Every
// message, short or long, is read by the reader of outside JSON (base/json_parse.hpp): a text
// that is not one JSON value, or that nests deeper than 127 levels, gives a discarded value.
nlohmann::json parse_message(std::string_view text, std::size_t large = 64u << 10);
// The same keeping the members of objects in their text order (a call's arguments).
nlohmann::ordered_json parse_ordered(std::string_view text, std::size_t large = 64u << 10);

// The string that follows `"key":"` in a message's raw text (values without escapes, such as
// ids and method names); empty when absent.
std::string raw_string_field(std::string_view text, std::string_view key);

}  // namespace quelt::framework::chromium
