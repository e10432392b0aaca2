// The compiled-in configuration of Quillaberg.
#pragma once

#include <map>
#include <string>

#include "platform/context.h"

namespace quillaberg {

inline constexpr const char* product_name = "Quillaberg";
inline constexpr const char* package_name = "quillaberg-desktop";
inline constexpr const char* bundle_identifier = "com.quillaberg.desktop";
// The program's file name in the bundle's Contents/MacOS.
inline constexpr const char* executable_name = "quillaberg";
inline constexpr const char* main_window_label = "main";
// The application's icon that notifications show, as the bundle carries it
// in its Contents/Resources (one of the bundle's icons).
inline constexpr const char* notification_icon = "icons/128x128.png";
// The page's invoke object: `window.__QUILLABERG_IPC__.invoke(command, args)`.
inline constexpr const char* invoke_global = "__QUILLABERG_IPC__";

using AppContext = platform::Context;
using AppConfiguration = platform::Config;

// The window entry of the main window.
platform::WindowConfig main_window_config();

// The updater section handed to the update facility.
nlohmann::json updater_settings();

// Assembles the whole record from constants. `assets` is the front-end asset
// table, empty for this program.
AppContext generate_context(std::map<std::string, std::string> assets);

} // namespace quillaberg
