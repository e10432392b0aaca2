// Menus described once, portably, for both the application's menu bar and
// the status-bar icon's menu: custom items that deliver a menu event with
// their id, predefined items whose role decides their title, action and
// shortcut, separators and submenus.
//
// The descriptions are plain values; building them is pure and may happen on
// any thread. Installing a menu and registering listeners happen on the main
// thread, and menu events are delivered there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform {

class App;

// The menu facility's predefined roles. Each has a default title, an action
// and possibly a shortcut of its own; the program gives none of them.
enum class MenuRole {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,
    CloseWindow,
};

// What the About item shows: the name and the version text, nothing else.
struct AboutDetails {
    std::string application_name;
    std::string application_version;
};

struct MenuItem;

// Chosen, it delivers a menu event carrying `id` to every listener.
struct CustomMenuItem {
    std::string id;
    std::string title;
    bool enabled = true;
};

// `title` replaces the role's default title when set; `about` is given only
// to the About role.
struct PredefinedMenuItem {
    MenuRole role = MenuRole::About;
    std::optional<std::string> title;
    std::optional<AboutDetails> about;
};

struct MenuSeparator { };

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct MenuItem {
    std::variant<CustomMenuItem, PredefinedMenuItem, MenuSeparator, Submenu> kind;
};

// A menu: the menu bar (usually a list of submenus) or a status-bar menu.
struct Menu {
    std::vector<MenuItem> items;
};

// Factories. Titles are shown through the mnemonic rule below. They fail
// when an id is empty or a title or id is not valid UTF-8.
Result<MenuItem> custom_menu_item(std::string id, std::string title, bool enabled = true);
// A predefined item with the role's default title. Use about_menu_item for About.
Result<MenuItem> predefined_menu_item(MenuRole role);
Result<MenuItem> about_menu_item(std::string title, AboutDetails details);
Result<MenuItem> menu_separator();
Result<MenuItem> submenu(std::string title, std::vector<MenuItem> items, bool enabled = true);
Result<Menu> menu_from_items(std::vector<MenuItem> items);

// The mnemonic rule, as every title is shown: a single "&" is removed and the
// character after it stays, "&&" shows as one "&", and an "&" at the end is
// removed.
std::string mnemonic_display_text(std::string_view title);

// The same title in the underline form that GTK and dbusmenu labels use: the
// character after a single "&" becomes the access key ("_x"), a literal "_"
// is doubled, "&&" becomes "&", and an "&" at the end is removed.
std::string mnemonic_underline_form(std::string_view title);

// `text` with every "&" doubled, so that the mnemonic rule shows it unchanged.
std::string escape_mnemonic_marks(std::string_view text);

// The role's default title, marks included ("Cu&t", "Select &All"). The Hide
// title is "Hide", a blank and `application_name` with white space trimmed
// and "&" doubled; "Hide" alone when the name is absent or blank. The About
// default names the application the same way.
std::string default_role_title(MenuRole role, std::optional<std::string_view> application_name);

struct MenuEvent {
    std::string id;
};

// Called on the main thread for every choice of a custom item in any of the
// application's menus.
using MenuEventHandler = std::function<void(App& app, const MenuEvent& event)>;

// Adds a listener for the menu events of every menu of the application. It
// stays registered for the life of the process. Main thread.
void add_menu_event_listener(App& app, MenuEventHandler handler);

// Installs `menu` as the application's menu bar, shown in every window of the
// application, and answers the menu it replaces, if any. On failure nothing
// is installed and the previous menu stays. Main thread.
Result<std::optional<Menu>> set_app_menu(App& app, Menu menu);

// The menu bar installed now, if any. Main thread.
std::optional<Menu> current_app_menu(const App& app);

// The name the desktop reports for the running application, as it stands;
// nullopt when it reports none. Main thread.
std::optional<std::string> running_application_name();

} // namespace platform
