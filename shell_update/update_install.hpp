// Installing the downloaded shell update, and the downloads page for copies that do not install
// themselves.
#pragma once

#include <string>

#include "base/result.hpp"
#include "shell_update/update_host.hpp"

namespace quelt::shell_update {

inline constexpr const char *kNothingReady = "no shell update is ready";

// Takes the update out of "ready" and has the updater install it. On success the shell is
// ending. A failure puts the update back unless a check stored another one meanwhile (the newer
// download is kept) and returns the updater's description.
Status install_ready_shell_update(const UpdateHost &host);

// The body of the command install_shell_update: installs, and on failure logs
// "shell update failed: <error>", shows "The update could not be installed: <error>" without
// waiting, and returns the error for the page.
Status install_shell_update(const UpdateHost &host);

// "<site>/<code>/downloads/" for the language.
std::string downloads_page_url(const std::string &site, LanguageIndex language);

// Opens the downloads page of the effective UI language on a thread of its own and returns at
// once; a failure is logged ("opening <address> failed: <error>").
void open_shell_downloads(const UpdateHost &host);

// Logs "update dialog: <text>" and shows the message, titled in the effective UI language.
void show_update_message(const UpdateHost &host, const std::string &text,
                         platform::DialogKind kind);
// Logs "update dialog: <text>" and asks; blocking. False without dialogs.
bool ask_update_question(const UpdateHost &host, const std::string &text, std::string_view first,
                         std::string_view second);

// The effective UI language (English when the host has none).
LanguageIndex host_language(const UpdateHost &host);

}  // namespace quelt::shell_update
