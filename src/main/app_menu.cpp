/*
 * Builds the menu bar as a description and installs it. The small helpers each return a deferred
 * call that makes one platform item. collect runs those calls in order and stops at the first
 * error, and make_submenu turns a collected list into a titled submenu. app_menu_description nests
 * four such submenus under one outer collect, and build_app_menu feeds it the application's name
 * and version before handing the result to the platform. Every error is passed on unchanged.
 */
#include "src/main/app_menu.h"

#include <initializer_list>

#include "src/main/app_name.h"
#include "src/main/menu_ids.h"
#include "src/main/messages.h"

namespace quillaberg {

namespace {

using platform::MenuRole;

// Makes the items in order; the first failure ends the list.
platform::Result<std::vector<platform::MenuItem>> collect(
    std::initializer_list<std::function<platform::Result<platform::MenuItem>()>> makers)
{
    // Items made before a failure are dropped along with this vector, so a partial list is never
    // returned.
    std::vector<platform::MenuItem> items;
    for (const auto& make : makers) {
        auto item = make();
        if (!item)
            return platform::make_error(item.error());
        items.push_back(std::move(item).value());
    }
    return items;
}

// Each helper returns a lambda rather than an item, so nothing is made until collect calls it;
// that is what lets collect stop at the first failure.
auto role(MenuRole role)
{
    return [role] { return platform::predefined_menu_item(role); };
}

auto custom(std::string_view id, const char* title)
{
    // The id view is captured as it stands, so the text it points at must outlive the call; the
    // ids given here are constexpr literals.
    return [id, title] { return platform::custom_menu_item(std::string(id), title); };
}

auto separator()
{
    return [] { return platform::menu_separator(); };
}

platform::Result<platform::MenuItem> make_submenu(
    std::string title, platform::Result<std::vector<platform::MenuItem>> items)
{
    // A failure while collecting the items becomes this submenu's error, which in turn ends the
    // outer collect.
    if (!items)
        return platform::make_error(items.error());
    return platform::submenu(std::move(title), std::move(items).value());
}

} // namespace

std::string version_text(const platform::App& app)
{
    return app.context().package_info.version.to_string();
}

platform::Result<platform::Menu> app_menu_description(const std::string& name, const std::string& version)
{
    // For the name "Quillaberg" this gives "Quillaberg에 관하여", since the suffix follows the name
    // with no blank.
    const std::string about_title = name + messages::about_title_suffix;
    const platform::AboutDetails about { name, version };

    // Only the first maker captures by reference, because it uses name, about_title and about;
    // collect runs it before this function returns, so those references are still alive.
    auto menus = collect({
        [&] {
            return make_submenu(name,
                collect({
                    [&] { return platform::about_menu_item(about_title, about); },
                    custom(menu_ids::check_update, messages::menu_check_update),
                    separator(),
                    role(MenuRole::Services),
                    separator(),
                    role(MenuRole::Hide),
                    role(MenuRole::HideOthers),
                    role(MenuRole::ShowAll),
                    separator(),
                    custom(menu_ids::quit, messages::menu_quit),
                }));
        },
        [] {
            return make_submenu(messages::menu_edit,
                collect({
                    role(MenuRole::Undo),
                    role(MenuRole::Redo),
                    separator(),
                    role(MenuRole::Cut),
                    role(MenuRole::Copy),
                    role(MenuRole::Paste),
                    role(MenuRole::SelectAll),
                }));
        },
        [] {
            return make_submenu(messages::menu_view,
                collect({
                    custom(menu_ids::reload, messages::menu_reload),
                    role(MenuRole::ToggleFullScreen),
                }));
        },
        [] {
            return make_submenu(messages::menu_window,
                collect({
                    role(MenuRole::Minimize),
                    role(MenuRole::Zoom),
                    separator(),
                    role(MenuRole::CloseWindow),
                }));
        },
    });
    if (!menus)
        return platform::make_error(menus.error());
    return platform::menu_from_items(std::move(menus).value());
}

platform::Result<void> build_app_menu(platform::App& app)
{
    // If the description fails, set_app_menu is never reached and the menu bar already installed
    // stays in place.
    auto menu = app_menu_description(app_name(app), version_text(app));
    if (!menu)
        return platform::make_error(menu.error());
    // The menu bar it replaces, if any, is dropped.
    auto installed = platform::set_app_menu(app, std::move(menu).value());
    if (!installed)
        return platform::make_error(installed.error());
    return {};
}

} // namespace quillaberg
