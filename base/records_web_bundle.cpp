/*
 * Writes a PendingBoot as a JSON object holding its build number and attempts.
 */
#include "base/records_web_bundle.hpp"

namespace quelt {

void to_json(json_io::OrderedJson &out, const PendingBoot &value) {
  out = json_io::OrderedJson::object();
  out["buildNumber"] = value.build_number;
  out["attempts"] = value.attempts;
}

}  // namespace quelt
