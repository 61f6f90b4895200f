// The shell update check: asks the update server for a newer shell on the user's channel and,
// unless this copy cannot install itself (portable, or a program folder that is managed
// elsewhere), downloads and verifies it so that it waits in memory for installation.
#pragma once

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "shell_update/update_host.hpp"

namespace quelt::shell_update {

// The gate of the background checks.
inline constexpr std::chrono::seconds kCheckInterval{21600};

// "<base>/<channel>/latest.json"
std::string release_document_url(const std::string &base, const std::string &channel);

// One check, run at once; at most one runs at a time (a second gets Busy and changes nothing).
// Records its start as the last check before anything can fail, and clears the busy flag on
// every way out. Every request is bounded in size and time.
Result<ShellCheckOutcome> check_and_download_shell_update(const UpdateHost &host);

// The gated check of the background callers: re-announces a known update to the page; otherwise
// checks when no check ran yet or the last began at least kCheckInterval ago, tells the page of
// a new update and logs a failure ("shell update check failed: <error>").
void shell_update_check(const UpdateHost &host);

// Calls the page hook of a known update.
void announce(const UpdateHost &host, const KnownUpdate &known);

}  // namespace quelt::shell_update
