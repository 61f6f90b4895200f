// JSON forms of the web-bundle records that the boot-state file `quelt-state.json` holds.
#pragma once

#include <cstdint>

#include "base/json_write.hpp"

namespace quelt::web_bundle {

// The web build being tried and its start attempts (member `pendingBoot`, null when none).
struct PendingBoot {
  std::uint64_t build_number = 0;
  std::uint32_t attempts = 0;
};
void to_json(json_io::OrderedJson &out, const PendingBoot &value);

// Member `lastCheckAt`: milliseconds since 1970 as a number; null when not finite.
inline json_io::OrderedJson last_check_at_value(double ms) {
  return json_io::f64_value(ms);
}

}  // namespace quelt::web_bundle
