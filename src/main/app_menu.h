// The application's menu bar: the application, edit, view and window menus.
#pragma once

#include <string>

#include "platform/app.h"
#include "platform/menu.h"

namespace quillaberg {

// The version as shown: major.minor.patch, then "-" and the pre-release part
// and "+" and the build part when present.
std::string version_text(const platform::App& app);

// The menu bar's description for `name` and `version`, built item by item in
// order; the first item that cannot be made fails it. Pure; any thread.
platform::Result<platform::Menu> app_menu_description(const std::string& name, const std::string& version);

// Builds the menu bar and installs it as the application's menu. On failure
// nothing is installed and the menu facility's error is answered unchanged.
// Main thread, once, from setup.
platform::Result<void> build_app_menu(platform::App& app);

} // namespace quillaberg
