// Readers of the request header's arguments shared by the dispatcher and the store operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/request_json.hpp"
#include "base/result.hpp"

namespace quelt::store {

using frame::JsonRef;

// A required text argument: the member must be a JSON string; otherwise (missing, or any other
// type) "store call: missing <name>".
Result<std::string_view> store_string_arg(JsonRef header, std::string_view name);

// The member `ids` as a list of texts in array order, repeats included. A missing member counts
// as null. Failures: "store call: ids: invalid type: <found>, expected a sequence" (not an array)
// or "... expected a string" (an element that is not a string).
Result<std::vector<std::string_view>> store_ids_arg(JsonRef header);

// A signed 64-bit integer argument: only a JSON integer within the signed range counts; anything
// else (fraction, larger integer, other type, absent) is none.
std::optional<std::int64_t> store_int64_arg(JsonRef header, std::string_view name);

}  // namespace quelt::store
