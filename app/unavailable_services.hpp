// The services that the application core calls in subsystems this build does not carry yet
// (the shell-update tray item and checks, the agent settings window, native passkeys). Each
// keeps the interface that its subsystem will fill and does the least that is honest: it
// reports "<area>: not available in this build", never a made-up success.
#pragma once

#include <string>
#include <string_view>

#include "app/tray.hpp"
#include "base/result.hpp"
#include "commands/replies.hpp"
#include "framework/application.hpp"

namespace quelt::app {

using commands::not_available;
using commands::not_available_text;

inline constexpr std::string_view kAgentArea = "agent";
inline constexpr std::string_view kShellUpdatesArea = "shell updates";

// ---- shell updates --------------------------------------------------------------------------

// The shell-update tray item, kept until the shell-update state takes it over.
struct UpdateMenuItem {
  TrayItemHandle item;
};

// Makes the "check-for-updates" item, enabled, with the check label of the effective language,
// and keeps it in UpdateMenuItem.
Result<TrayItemHandle> build_update_menu_item(const framework::Application &app);
// Sets the kept item's label: the check label while it is enabled, the checking label while a
// check has it disabled. Nothing without an item.
void refresh_update_menu_item(const framework::Application &app);
// The tray's manual check: shows the checking label while it runs and restores the item. With
// no shell-update service in this build the outcome is the warning
// "shell update check failed: shell updates: not available in this build".
void interactive_update_check(const framework::Application &app);
// The gated background check (not forced). Nothing to check in this build; never fails.
void shell_update_check(const framework::Application &app);

// ---- agent console --------------------------------------------------------------------------

// Brings the agent settings window to the front or creates it. Not in this build: logs
// "agent: not available in this build" as a warning.
void open_agent_settings_window(const framework::Application &app);
// Retitles the open agent windows; this build opens none, so there is nothing to retitle.
void relabel_agent_windows(const framework::Application &app);

}  // namespace quelt::app
