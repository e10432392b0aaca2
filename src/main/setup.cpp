/*
 * Performs the one-time setup. It reads the front-end URL and the first window entry from
 * configuration, then builds the main webview with download, navigation, new-window and page-load
 * hooks, plus a script that marks the home origin. After that it stores Home and adds the menu
 * bar, the tray icon, the notification delegate and the autostart default. A menu or tray failure
 * ends setup, while notification and autostart problems are only logged.
 */
#include "src/main/setup.h"

#include "platform/json_write.h"

#include "src/console.h"
#include "src/main/app_menu.h"
#include "src/main/login_launcher.h"
#include "src/main/main_window.h"
#include "src/main/menu_events.h"
#include "src/main/messages.h"
#include "src/main/tray.h"
#include "src/notifications/delegate.h"
#include "src/update/update_checks.h"
#include "src/web/downloads.h"
#include "src/web/home.h"
#include "src/web/link_policy.h"

namespace quillaberg {

std::string json_string_literal(std::string_view text)
{
    std::string out;
    platform::append_json_string(out, text);
    return out;
}

std::string desktop_marker_script(const std::string& home_origin)
{
    // The origin is embedded as a JSON literal so that quotes or backslashes in it cannot break
    // the script. Because defineProperty is given only a value and the object is frozen, the page
    // cannot change or redefine the marker.
    return "if (location.origin === " + json_string_literal(home_origin)
        + ") { Object.defineProperty(window, '__QUILLABERG_DESKTOP__', { value: Object.freeze({ version: "
        + std::to_string(desktop_bridge_version) + " }) }); }";
}

platform::Result<void> setup_app(platform::App& app, LaunchMode mode)
{
    const auto& config = app.context().config;
    // frontend_dist may be absent or may hold something other than a URL; either way there is no
    // address to load, and setup fails.
    const platform::Url* frontend = config.frontend_dist ? std::get_if<platform::Url>(&*config.frontend_dist) : nullptr;
    if (!frontend)
        return platform::make_error(messages::no_frontend_address);
    // A copy is kept so that the navigation and new-window lambdas can capture it by value and
    // outlive this call.
    const platform::Url home = *frontend;
    if (config.windows.empty())
        return platform::make_error(messages::no_main_window_entry);

    auto window = platform::WebviewWindowBuilder(app, config.windows.front())
                      .on_download(on_main_download)
                      .initialization_script_for_main_only(desktop_marker_script(home.origin().ascii_serialization()))
                      .on_navigation([home](const platform::Url& target, platform::NavigationFrame frame) {
                          return on_main_navigation(home, target, frame);
                      })
                      .on_new_window([home](platform::WebviewWindow& opener, const platform::Url& target) {
                          // The new-window hook receives only the opener, so the App handle is
                          // taken from it.
                          platform::App app = opener.app();
                          on_main_new_window(app, home, target);
                      })
                      .on_page_load(on_main_page_load)
                      .build();
    if (!window)
        return platform::make_error(window.error());

    // Home is stored before apply_autostart_default runs further down, because that function reads
    // it; without Home it does nothing.
    app.manage(Home { home });
    window->on_window_event(on_main_window_event);

    // Menu and tray errors end setup and are returned as they are, whereas a failed notification
    // delegate is only written out.
    if (auto menu = build_app_menu(app); !menu)
        return menu;
    if (auto tray = build_tray_icon(app); !tray)
        return tray;
    if (auto installed = install_notification_delegate(app); !installed)
        write_failure_line(messages::notifications_not_ready, installed.error());
    apply_autostart_default(app);

    // Autostart and embedding launches keep the window hidden until it is asked for.
    if (mode == LaunchMode::Normal)
        show_main_window(app);
    // Whatever starting the update checks answers becomes the result of setup.
    return start_update_checks(app);
}

void on_main_page_load(platform::WebviewWindow& window, const platform::Url&, platform::PageLoadEvent event)
{
    // A finished load is where a conversation clicked while the page was not
    // ready gets opened.
    if (event != platform::PageLoadEvent::Finished)
        return;
    platform::App app = window.app();
    open_pending_chat(app);
}

void on_main_window_event(platform::WebviewWindow& window, const platform::WindowEvent& event)
{
    if (event.kind() != platform::WindowEvent::Kind::CloseRequested)
        return;
    // Closing only hides: the page, its state and the process stay.
    event.prevent_close();
    // The close stays prevented even when hiding fails; the failure is only written out.
    if (auto result = window.hide(); !result)
        write_failure_line(messages::window_not_hidden, result.error());
}

} // namespace quillaberg
