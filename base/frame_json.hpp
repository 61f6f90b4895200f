// The JSON value type of the store frame's header: members keep the order of the text (a name
// given twice keeps its first position and its last value), and writing is compact.
#pragma once

#include <nlohmann/json.hpp>

namespace quelt::frame {

using Json = nlohmann::ordered_json;

}  // namespace quelt::frame
