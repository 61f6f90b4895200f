// Texts of the record readers of the local stores: what a JSON value found in place of an
// expected one is called, and the invalid-type / invalid-value / missing-field messages.
#pragma once

#include <string>
#include <string_view>

#include "store/json.hpp"

namespace quelt::store {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence",
// "map".
std::string describe_json_value(const Json &value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type_text(const Json &found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value_text(const Json &found, std::string_view expected);
// "missing field `<name>`"
std::string missing_field_text(std::string_view name);

}  // namespace quelt::store
