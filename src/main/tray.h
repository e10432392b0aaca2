// The status-bar icon: the two-bubble image with a four-entry menu, and what
// a click on the icon itself does.
#pragma once

#include "platform/app.h"
#include "platform/result.h"
#include "platform/tray.h"

namespace quillaberg {

// The icon's id, the same text as the main window's label.
inline constexpr const char* tray_icon_id = "main";

// The symbolic form of the image, an SVG that the bundle carries in the
// icons folder of its resources, so that trays colour it to suit their bar.
inline constexpr const char* tray_symbolic_icon_name = "quillaberg-tray-symbolic";
inline constexpr const char* tray_icon_folder = "icons";

// The status-bar menu: "<name> 열기" ("show"), "업데이트 확인…"
// ("check-update"), a separator and "종료" ("quit"), made in that order; the
// first entry that cannot be made fails it. Pure; any thread.
platform::Result<platform::Menu> tray_menu_description(const std::string& name);

// Builds the icon with its menu. An error of the framework is answered
// unchanged. A desktop without a tray is no error: one line on
// standard error says so and the icon appears once a tray starts. Main
// thread, once, from setup.
platform::Result<void> build_tray_icon(platform::App& app);

// A left-button release over the icon brings the main window forward; every
// other event does nothing. Main thread.
void on_tray_icon_event(platform::TrayIcon& icon, const platform::TrayIconEvent& event);

} // namespace quillaberg
