// The notification plug-in's operations as a page calls them. Only the permission query is
// granted (to window `main`); showing a notification or asking for permission is not.
#pragma once

#include <string_view>

namespace quelt::manifest {

inline constexpr std::string_view kNotificationPermissionQuery = "notification.permission_state";
inline constexpr std::string_view kNotificationRequestPermission =
    "notification.request_permission";
inline constexpr std::string_view kNotificationNotify = "notification.notify";

}  // namespace quelt::manifest
