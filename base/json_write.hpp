// Writing records as JSON. Members are written in declared order, so writers build
// nlohmann::ordered_json values. Replies are compact text, settings files pretty text with two
// spaces of indentation. Only the quote, the backslash and control characters are escaped;
// other characters are written as themselves in UTF-8 (bytes that are not UTF-8 become U+FFFD,
// so writing never fails).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::json_io {

using OrderedJson = nlohmann::ordered_json;

std::string dump_compact(const OrderedJson &value);
std::string dump_pretty(const OrderedJson &value);

// A finite number as a JSON number (a whole number keeps ".0" when written); null otherwise.
OrderedJson f64_value(double value);

// A path as a JSON string; "path contains invalid UTF-8 characters" when it is not UTF-8.
Result<OrderedJson> path_value(const std::filesystem::path &path);

}  // namespace quelt::json_io
