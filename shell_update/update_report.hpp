// The combined check of the page command web_updates_check: the shell half first (a known update
// is announced again without a check; otherwise one check at once), then one web-bundle pass.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell_update/update_host.hpp"

namespace quelt::shell_update {

// The reply's `shell` member: {"status": "ready"|"available", "version"},
// {"status": "up-to-date", "version": <running version>}, {"status": "busy"} or
// {"status": "failed", "error"}. Calls the page hook of a ready or available update; logs a
// failed check ("shell update check failed: <error>").
nlohmann::ordered_json shell_update_report(const UpdateHost &host);

// The whole reply: {"status": "up-to-date"} or {"status": "downloaded", "version",
// "buildNumber"} (after telling the page), then `shell`. A failed web half fails the call with
// its error text, after the shell half has run.
Result<nlohmann::ordered_json> web_updates_check(const UpdateHost &host);

}  // namespace quelt::shell_update
