// JSON forms of the web-bundle records that the boot-state file `quelt-state.json` holds.
#pragma once

#include "base/json_write.hpp"
#include "web_bundle/boot_state.hpp"

namespace quelt::web_bundle {

// Member `pendingBoot`: the web build being tried and its start attempts (null when none).
void to_json(json_io::OrderedJson &out, const PendingBoot &value);

// Member `lastCheckAt`: milliseconds since 1970 as a number; null when not finite.
inline json_io::OrderedJson last_check_at_value(double ms) {
  return json_io::f64_value(ms);
}

}  // namespace quelt::web_bundle
