// The setup step: builds the main window around the service's page and
// everything that hangs off it, once, when the event loop is ready.
#pragma once

#include <string>

#include "platform/app.h"
#include "src/main/launch_mode.h"

namespace quillaberg {

// The version of the page info object, a constant of the page contract.
inline constexpr unsigned desktop_bridge_version = 1;

// `text` as a JSON string literal: quotes and backslashes escaped, the usual
// two-character escapes for \b \t \n \f \r, \u00xx for other control characters.
std::string json_string_literal(std::string_view text);

// The script that defines the frozen `__QUILLABERG_DESKTOP__` object in pages
// whose origin serialises to `home_origin`.
std::string desktop_marker_script(const std::string& home_origin);

platform::Result<void> setup_app(platform::App& app, LaunchMode mode);

void on_main_page_load(platform::WebviewWindow& window, const platform::Url& url, platform::PageLoadEvent event);
void on_main_window_event(platform::WebviewWindow& window, const platform::WindowEvent& event);

} // namespace quillaberg
