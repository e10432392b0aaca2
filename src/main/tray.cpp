/*
 * Builds the status-bar icon. tray_menu_description makes the icon's four entries in order and
 * stops at the first failure. build_tray_icon combines that menu with the code-drawn template
 * image, the tooltip and the event handlers, and adds a symbolic icon name when the program runs
 * from a bundle. Once the icon is built, it registers the shared menu-event handler, which also
 * serves the menu bar.
 */
#include "src/main/tray.h"

#include <string>

#include "platform/bundle.h"

#include "src/console.h"
#include "src/main/app_name.h"
#include "src/main/main_window.h"
#include "src/main/menu_events.h"
#include "src/main/menu_ids.h"
#include "src/main/messages.h"
#include "src/main/tray_image.h"

namespace quillaberg {

namespace {

// Follows the application's name in the first entry.
constexpr const char* show_title_suffix = " 열기";

void on_tray_unavailable(platform::TrayIcon&, const std::string& reason)
{
    write_failure_line(messages::tray_not_shown, reason);
}

} // namespace

platform::Result<platform::Menu> tray_menu_description(const std::string& name)
{
    // For the name "Quillaberg" the title becomes "Quillaberg 열기", because the suffix brings its
    // own leading blank.
    auto show = platform::custom_menu_item(std::string(menu_ids::show), name + show_title_suffix);
    if (!show)
        return platform::make_error(show.error());
    // Each entry is checked as soon as it is made, so a failure returns before any later entry is
    // attempted.
    auto check_update = platform::custom_menu_item(std::string(menu_ids::check_update), messages::menu_check_update);
    if (!check_update)
        return platform::make_error(check_update.error());
    auto separator = platform::menu_separator();
    if (!separator)
        return platform::make_error(separator.error());
    auto quit = platform::custom_menu_item(std::string(menu_ids::quit), messages::menu_quit);
    if (!quit)
        return platform::make_error(quit.error());
    return platform::menu_from_items(
        { std::move(*show), std::move(*check_update), std::move(*separator), std::move(*quit) });
}

platform::Result<void> build_tray_icon(platform::App& app)
{
    const std::string name = app_name(app);
    auto menu = tray_menu_description(name);
    if (!menu)
        return platform::make_error(menu.error());
    // TrayImage draws its pixels once and keeps them; the image is square, so the one size serves
    // as both width and height.
    const auto& pixels = TrayImage();
    platform::TrayIconBuilder builder(app, tray_icon_id);
    // menu_on_left_click(false) keeps a left click free for on_tray_icon_event, which shows the
    // window instead.
    builder.image(platform::Icon { tray_image_size, tray_image_size, { pixels.begin(), pixels.end() } })
        .template_image(true)
        .tooltip(name)
        .menu(std::move(*menu))
        .menu_on_left_click(false)
        .on_event(on_tray_icon_event)
        .on_unavailable(on_tray_unavailable);
    // Trays cannot tint a template image as the menu bar does; they colour a
    // symbolic icon instead. Only a bundle carries one.
    if (const auto& bundle = platform::main_bundle())
        builder.icon_name(tray_symbolic_icon_name, platform::resources_folder(*bundle) / tray_icon_folder);
    auto icon = builder.build();
    // If building fails, the menu-event handler is not registered here.
    if (!icon)
        return platform::make_error(icon.error());
    // Registering the one menu-event handler of every menu is the last act.
    listen_for_menu_events(app);
    return {};
}

void on_tray_icon_event(platform::TrayIcon& icon, const platform::TrayIconEvent& event)
{
    // Only a left-button release counts, so a press or any other button leaves the window as it
    // is.
    if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left
        && event.state == platform::MouseButtonState::Up)
        show_main_window(icon.app());
}

} // namespace quillaberg
