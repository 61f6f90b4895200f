// The names of the shell's IPC commands, in byte order within each group. The window of each
// group is the only one that may call its commands (see access_table.hpp).
#pragma once

#include <array>
#include <string_view>

namespace quelt::manifest {

// The 45 commands of window `main`.
inline constexpr std::array<std::string_view, 45> kMainWindowCommands = {
    "agent_banner_ready",
    "agent_disconnect_all",
    "agent_open_settings",
    "agent_page_state",
    "agent_tool_result",
    "agent_tools_changed",
    "app_files_call",
    "capture_view",
    "exchange_forget",
    "exchange_get",
    "exchange_list",
    "exchange_pick",
    "exchange_read",
    "exchange_remove",
    "exchange_write",
    "hosted_respond",
    "install_shell_update",
    "iroh_call",
    "net_cancel",
    "net_fetch",
    "net_read",
    "net_socket_close",
    "net_socket_connect",
    "net_socket_read",
    "net_socket_starttls",
    "net_socket_write",
    "oauth_authorize",
    "oauth_cancel",
    "oauth_post",
    "oauth_prepare",
    "open_external_url",
    "open_shell_downloads",
    "passkey_create",
    "passkey_get",
    "print_pdf",
    "relaunch_web",
    "report_boot_check",
    "report_boot_complete",
    "shell_log",
    "store_call",
    "ui_language",
    "web_tile_nav",
    "web_tiles_layout",
    "web_updates_check",
    "web_updates_info",
};

// The 12 commands of the agent windows (`agent-settings`, `agent-pairing-<id>`).
inline constexpr std::array<std::string_view, 12> kAgentWindowCommands = {
    "agent_ui_add_to_client",  "agent_ui_clear_log",     "agent_ui_disconnect",
    "agent_ui_export",         "agent_ui_log_entry",     "agent_ui_open_client_link",
    "agent_ui_pairing_decide", "agent_ui_pairing_info",  "agent_ui_remove_allowed",
    "agent_ui_reveal_export",  "agent_ui_set_recording", "agent_ui_state",
};

inline constexpr std::size_t kCommandCount =
    kMainWindowCommands.size() + kAgentWindowCommands.size();

// The notification plug-in's operations as a page calls them. Only the permission query is
// granted (to window `main`); showing a notification or asking for permission is not.
inline constexpr std::string_view kNotificationPermissionQuery = "notification.permission_state";
inline constexpr std::string_view kNotificationRequestPermission =
    "notification.request_permission";
inline constexpr std::string_view kNotificationNotify = "notification.notify";

}  // namespace quelt::manifest
