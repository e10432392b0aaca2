// The names of the page commands, in one place: the dispatcher matches them
// exactly and the command permissions grant them one by one.
#pragma once

#include <array>
#include <string_view>

namespace quillaberg::commands {

inline constexpr std::string_view desktop_notify = "desktop_notify";
inline constexpr std::string_view desktop_notification_permission = "desktop_notification_permission";
inline constexpr std::string_view desktop_request_notification_permission = "desktop_request_notification_permission";
inline constexpr std::string_view desktop_update_check = "desktop_update_check";
inline constexpr std::string_view desktop_update_install = "desktop_update_install";
inline constexpr std::string_view desktop_update_status = "desktop_update_status";
inline constexpr std::string_view desktop_autostart = "desktop_autostart";
inline constexpr std::string_view desktop_set_autostart = "desktop_set_autostart";

inline constexpr std::array<std::string_view, 8> all = {
    desktop_notify,
    desktop_notification_permission,
    desktop_request_notification_permission,
    desktop_update_check,
    desktop_update_install,
    desktop_update_status,
    desktop_autostart,
    desktop_set_autostart,
};

} // namespace quillaberg::commands
