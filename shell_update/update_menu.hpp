// The tray item "check-for-updates", the check it starts and the dialog that reports the result
// and offers the next step (install, downloads page, or reloading a newer web build).
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "shell_update/update_host.hpp"

namespace quelt::shell_update {

inline constexpr const char *kUpdateMenuItemId = "check-for-updates";

// The label of the idle item in the effective UI language (for the tray that creates it).
std::string idle_menu_label(const UpdateHost &host);

// Keeps the tray's item (an earlier one is dropped).
void keep_update_menu_item(const UpdateHost &host, std::shared_ptr<UpdateMenuItem> item);

// Relabels the kept item in the effective UI language: the idle label while it is enabled, the
// checking label while a check has it disabled. Nothing without an item.
void refresh_update_menu_item(const UpdateHost &host);

// The checking look (label, disabled) or the idle one.
void set_update_menu_item_busy(const UpdateHost &host, bool busy);

// What a check gave: an outcome other than Busy, or the check's error text.
struct CheckError {
  std::string text;
};
using CheckResult = std::variant<UpToDate, Available, Ready, CheckError>;

// A click on the item (blocking; the tray runs it off the event loop). A known update is
// offered at once without a check; otherwise the item shows its checking look while one check
// runs, a running check is answered with the "already running" message, and the result is
// reported with show_update_check_result.
void interactive_update_check(const UpdateHost &host);

// The result dialog (blocking).
void show_update_check_result(const UpdateHost &host, const CheckResult &result);

}  // namespace quelt::shell_update
