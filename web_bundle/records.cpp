/*
 * Writes a pending boot as a two-member JSON object, replacing whatever `out` held.
 */
#include "web_bundle/records.hpp"

namespace quelt::web_bundle {

void to_json(json_io::OrderedJson &out, const PendingBoot &value) {
  out = json_io::OrderedJson::object();
  out["buildNumber"] = value.buildNumber;
  out["attempts"] = value.attempts;
}

}  // namespace quelt::web_bundle
