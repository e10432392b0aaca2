// The menu bar: a GMenuModel installed with gtk_application_set_menubar, so
// every application window shows it. Custom items share one action that
// carries the item's id; each predefined role has an action of its own that
// works on the application's active window, with Ctrl where other desktops
// use Command.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>

#include "platform/app.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/menu_impl.h"
#include "platform/linux/window_impl.h"
#include "platform/main_thread.h"
#include "platform/menu.h"

namespace platform {

using namespace linux_impl;

namespace {

// Items refer to these actions as "app." plus the name. Enabled custom items target event_action
// with their id as a string parameter. Disabled custom items target disabled_event_action, which
// install_actions disables so they show greyed. A disabled submenu names disabled_submenu_action
// as its submenu-action attribute.
constexpr const char* event_action = "menu-event";
constexpr const char* disabled_event_action = "menu-event-disabled";
constexpr const char* disabled_submenu_action = "menu-submenu-disabled";

// Ties a predefined role to the action its items use and to the accelerator that
// set_role_accelerators binds, written in gtk_accelerator_parse form.
struct RoleAction {
    MenuRole role;
    const char* name;
    // Empty: the role has no shortcut here.
    const char* accelerator;
};

// Roles with no counterpart on this desktop (Hide Others, Show All) keep
// their items but do nothing, and bind no shortcut, so their keys still
// reach the page.
constexpr std::array<RoleAction, 15> role_actions = { {
    { MenuRole::About, "about", "" },
    { MenuRole::Services, "services", "" },
    { MenuRole::Hide, "hide", "<Control>h" },
    { MenuRole::HideOthers, "hide-others", "" },
    { MenuRole::ShowAll, "show-all", "" },
    { MenuRole::Undo, "undo", "<Control>z" },
    { MenuRole::Redo, "redo", "<Control><Shift>z" },
    { MenuRole::Cut, "cut", "<Control>x" },
    { MenuRole::Copy, "copy", "<Control>c" },
    { MenuRole::Paste, "paste", "<Control>v" },
    { MenuRole::SelectAll, "select-all", "<Control>a" },
    { MenuRole::ToggleFullScreen, "toggle-fullscreen", "F11" },
    { MenuRole::Minimize, "minimize", "<Control>m" },
    { MenuRole::Zoom, "zoom", "" },
    { MenuRole::CloseWindow, "close-window", "<Control>w" },
} };

// The roles is_editing_shortcut checks a key press against; their keys come from role_actions.
constexpr std::array editing_roles
    = { MenuRole::Undo, MenuRole::Redo, MenuRole::Cut, MenuRole::Copy, MenuRole::Paste, MenuRole::SelectAll };

// Linear search of role_actions. A role with no row in the table falls back to the first entry,
// About, so its items and shortcut use the About action.
const RoleAction& role_action(MenuRole role)
{
    for (const auto& action : role_actions)
        if (action.role == role)
            return action;
    return role_actions.front();
}

// Menu items and accelerator maps name actions with their scope; "app." selects the
// GtkApplication's own map, so "undo" becomes "app.undo".
std::string detailed(const char* name)
{
    return std::string("app.") + name;
}

// Every action handler gets the AppImpl that install_actions passed as user data.
AppImpl& app_of(gpointer data)
{
    return *static_cast<AppImpl*>(data);
}

// The application window GTK last focused; null when none is open.
GtkWindow* active_window(AppImpl& app)
{
    return gtk_application_get_active_window(app.gtk_app.get());
}

// Maps the active GTK window back to its web view through app.windows, skipping entries marked
// destroyed. Returns null when no window is active or the active one, such as the About dialog,
// has no web view.
WebKitWebView* active_webview(AppImpl& app)
{
    GtkWindow* window = active_window(app);
    for (auto& [label, impl] : app.windows)
        if (!impl->destroyed && impl->window.get() == window)
            return impl->webview;
    return nullptr;
}

// The parameter is the string target ModelBuilder::item set: the custom item's id.
void on_menu_event_action(GSimpleAction*, GVariant* parameter, gpointer data)
{
    dispatch_menu_event(app_of(data), g_variant_get_string(parameter, nullptr));
}

// Keeps an action present, so its items show, while doing nothing: used for disabled custom items
// and for roles with no counterpart here.
void on_nothing(GSimpleAction*, GVariant*, gpointer) { }

// With no web view behind the active window, the editing command is dropped.
void edit(AppImpl& app, const char* command)
{
    if (WebKitWebView* webview = active_webview(app))
        webkit_web_view_execute_editing_command(webview, command);
}

// Each editing role maps one to one onto a WebKit editing command for the focused page.
void on_undo(GSimpleAction*, GVariant*, gpointer data)
{
    edit(app_of(data), WEBKIT_EDITING_COMMAND_UNDO);
}
void on_redo(GSimpleAction*, GVariant*, gpointer data)
{
    edit(app_of(data), WEBKIT_EDITING_COMMAND_REDO);
}
void on_cut(GSimpleAction*, GVariant*, gpointer data)
{
    edit(app_of(data), WEBKIT_EDITING_COMMAND_CUT);
}
void on_copy(GSimpleAction*, GVariant*, gpointer data)
{
    edit(app_of(data), WEBKIT_EDITING_COMMAND_COPY);
}
void on_paste(GSimpleAction*, GVariant*, gpointer data)
{
    edit(app_of(data), WEBKIT_EDITING_COMMAND_PASTE);
}
void on_select_all(GSimpleAction*, GVariant*, gpointer data)
{
    edit(app_of(data), WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

// A window that is not realized has no GdkWindow and counts as lacking every state.
bool window_state_has(GtkWindow* window, GdkWindowState state)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & state);
}

// Reads the current state instead of keeping a flag, so full screen entered some other way is
// still left by the next choice.
void on_toggle_fullscreen(GSimpleAction*, GVariant*, gpointer data)
{
    GtkWindow* window = active_window(app_of(data));
    if (!window)
        return;
    if (window_state_has(window, GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window);
    else
        gtk_window_fullscreen(window);
}

void on_minimize(GSimpleAction*, GVariant*, gpointer data)
{
    if (GtkWindow* window = active_window(app_of(data)))
        gtk_window_iconify(window);
}

// Zoom toggles maximize, again from the window's current state.
void on_zoom(GSimpleAction*, GVariant*, gpointer data)
{
    GtkWindow* window = active_window(app_of(data));
    if (!window)
        return;
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

// A close request, as the close button makes it: the window's own handlers
// may prevent it.
void on_close_window(GSimpleAction*, GVariant*, gpointer data)
{
    if (GtkWindow* window = active_window(app_of(data)))
        gtk_window_close(window);
}

// Hides the application: every one of its windows.
void on_hide(GSimpleAction*, GVariant*, gpointer data)
{
    // Walks a copy of the application's list, so changes GTK makes to its own list while windows
    // hide cannot disturb the loop; g_list_free frees only the copied links.
    GList* windows = g_list_copy(gtk_application_get_windows(app_of(data).gtk_app.get()));
    for (GList* it = windows; it; it = it->next)
        gtk_widget_hide(GTK_WIDGET(it->data));
    g_list_free(windows);
}

// The About details of the first About item among `items` and their submenus.
const AboutDetails* about_details(const std::vector<MenuItem>& items)
{
    // Depth first in item order. An About item without details does not end the search, and a
    // submenu is searched before its later siblings.
    for (const auto& item : items) {
        if (const auto* predefined = std::get_if<PredefinedMenuItem>(&item.kind)) {
            if (predefined->role == MenuRole::About && predefined->about)
                return &*predefined->about;
        } else if (const auto* sub = std::get_if<Submenu>(&item.kind)) {
            if (const auto* found = about_details(sub->items))
                return found;
        }
    }
    return nullptr;
}

// The About dialog shows the name and the version text and nothing else; a
// second choice brings the open one forward.
void on_about(GSimpleAction*, GVariant*, gpointer data)
{
    AppImpl& app = app_of(data);
    // The weak pointer clears about_dialog when the dialog is destroyed, so a non-null value means
    // one is still open.
    if (app.about_dialog) {
        gtk_window_present(GTK_WINDOW(app.about_dialog));
        return;
    }
    // Without an About item that carries details, name and version are left unset.
    const AboutDetails* details = app.app_menu ? about_details(app.app_menu->items) : nullptr;
    GtkWidget* dialog = gtk_about_dialog_new();
    if (details) {
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), details->application_name.c_str());
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), details->application_version.c_str());
    }
    // Transient for the active window, so the window manager keeps the dialog above it.
    if (GtkWindow* parent = active_window(app))
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    app.about_dialog = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&app.about_dialog));
    // Any response, closing included, destroys the dialog, which clears about_dialog through the
    // weak pointer.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Actions are added once per application; later set_app_menu calls reuse them and only rebuild the
// model and the accelerators.
void install_actions(AppImpl& app)
{
    if (app.menu_actions_installed)
        return;
    // Entries typed "s" take a string parameter. submenu-action needs an action with a boolean
    // state, hence the "false" state and no handler; disabling it keeps the submenu from opening.
    const GActionEntry entries[] = {
        { event_action, on_menu_event_action, "s", nullptr, nullptr, {} },
        { disabled_event_action, on_nothing, "s", nullptr, nullptr, {} },
        { disabled_submenu_action, nullptr, nullptr, "false", nullptr, {} },
        { role_action(MenuRole::About).name, on_about, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Hide).name, on_hide, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::HideOthers).name, on_nothing, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::ShowAll).name, on_nothing, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Undo).name, on_undo, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Redo).name, on_redo, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Cut).name, on_cut, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Copy).name, on_copy, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Paste).name, on_paste, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::SelectAll).name, on_select_all, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::ToggleFullScreen).name, on_toggle_fullscreen, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Minimize).name, on_minimize, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::Zoom).name, on_zoom, nullptr, nullptr, nullptr, {} },
        { role_action(MenuRole::CloseWindow).name, on_close_window, nullptr, nullptr, nullptr, {} },
    };
    GActionMap* map = G_ACTION_MAP(app.gtk_app.get());
    // &app reaches every handler as its gpointer, so the AppImpl must outlive these actions.
    g_action_map_add_action_entries(map, entries, G_N_ELEMENTS(entries), &app);
    // Disabled actions grey out what refers to them.
    for (const char* name : { disabled_event_action, disabled_submenu_action })
        g_simple_action_set_enabled(G_SIMPLE_ACTION(g_action_map_lookup_action(map, name)), FALSE);
    app.menu_actions_installed = true;
}

// Every role in the table is visited, so a role absent from the new menu loses its shortcut. A
// role binds its accelerator only when the menu holds it and the table gives one. Example: a menu
// with Zoom and no Copy binds nothing for Zoom (empty accelerator) and clears Ctrl+C, which then
// reaches the page.
void set_role_accelerators(AppImpl& app, const std::vector<MenuRole>& roles)
{
    for (const auto& action : role_actions) {
        bool present = std::find(roles.begin(), roles.end(), action.role) != roles.end();
        // Both lists are null-terminated, as gtk_application_set_accels_for_action expects; the
        // empty one removes the binding.
        const char* with[] = { action.accelerator, nullptr };
        const char* without[] = { nullptr };
        gtk_application_set_accels_for_action(
            app.gtk_app.get(), detailed(action.name).c_str(), present && *action.accelerator ? with : without);
    }
}

// Builds the GMenuModel tree and records every predefined role it places, for
// set_role_accelerators. application_name is read once per builder and feeds default_role_title.
struct ModelBuilder {
    std::optional<std::string> application_name = running_application_name();
    std::vector<MenuRole> roles;

    GMenuItem* item(const MenuItem& item)
    {
        if (const auto* custom = std::get_if<CustomMenuItem>(&item.kind)) {
            GMenuItem* out = g_menu_item_new(mnemonic_underline_form(custom->title).c_str(), nullptr);
            // Enabled or not, the item carries its id as target; only the action it points to
            // changes.
            g_menu_item_set_action_and_target_value(out,
                detailed(custom->enabled ? event_action : disabled_event_action).c_str(),
                g_variant_new_string(custom->id.c_str()));
            return out;
        }
        if (const auto* predefined = std::get_if<PredefinedMenuItem>(&item.kind)) {
            roles.push_back(predefined->role);
            // An explicit title wins; otherwise the title comes from the role and the running
            // application's name.
            std::string title = predefined->title.value_or(default_role_title(predefined->role, application_name));
            std::string label = mnemonic_underline_form(title);
            if (predefined->role == MenuRole::Services) {
                // An empty submenu, as the desktop has no services to offer.
                auto empty = GObjectPtr<GMenu>::take(g_menu_new());
                return g_menu_item_new_submenu(label.c_str(), G_MENU_MODEL(empty.get()));
            }
            return g_menu_item_new(label.c_str(), detailed(role_action(predefined->role).name).c_str());
        }
        // Separators never reach here, since menu() handles them; any other kind must be Submenu,
        // or std::get throws.
        const auto& sub = std::get<Submenu>(item.kind);
        // Recursion shares this builder, so roles inside nested submenus are recorded too.
        auto model = menu(sub.items);
        GMenuItem* out = g_menu_item_new_submenu(mnemonic_underline_form(sub.title).c_str(), model.get());
        if (!sub.enabled)
            g_menu_item_set_attribute(out, "submenu-action", "s", detailed(disabled_submenu_action).c_str());
        return out;
    }

    // Separators split the items into sections, which the desktop draws
    // with a line between them.
    GObjectPtr<GMenuModel> menu(const std::vector<MenuItem>& items)
    {
        // out collects sections, and section gathers items until the next separator.
        auto out = GObjectPtr<GMenu>::take(g_menu_new());
        auto section = GObjectPtr<GMenu>::take(g_menu_new());
        bool has_sections = false;
        auto close_section = [&] {
            g_menu_append_section(out.get(), nullptr, G_MENU_MODEL(section.get()));
            section = GObjectPtr<GMenu>::take(g_menu_new());
            has_sections = true;
        };
        for (const auto& entry : items) {
            if (std::holds_alternative<MenuSeparator>(entry.kind)) {
                close_section();
                continue;
            }
            GMenuItem* made = item(entry);
            // g_menu_append_item copies the item's attributes into the menu, so the builder's
            // reference is dropped right after.
            g_menu_append_item(section.get(), made);
            g_object_unref(made);
        }
        // With no separator the one section is the menu itself. Example: [A, separator, B] gives
        // sections {A} and {B}; [A, B] gives the plain menu {A, B}; [A, separator] ends with an
        // empty section.
        if (!has_sections)
            return GObjectPtr<GMenuModel>::wrap(G_MENU_MODEL(section.get()));
        close_section();
        return GObjectPtr<GMenuModel>::wrap(G_MENU_MODEL(out.get()));
    }
};

// Rejects a custom item with an empty id anywhere in the tree. It runs before anything is
// installed, so a failed call leaves the current menu as it was.
std::optional<Error> check_items(const std::vector<MenuItem>& items)
{
    for (const auto& item : items) {
        if (const auto* custom = std::get_if<CustomMenuItem>(&item.kind); custom && custom->id.empty())
            return make_error("a menu item needs an id");
        if (const auto* sub = std::get_if<Submenu>(&item.kind))
            if (auto error = check_items(sub->items))
                return error;
    }
    return std::nullopt;
}

} // namespace

namespace linux_impl {

bool is_editing_shortcut(const GdkEventKey& event)
{
    // Modifiers must match exactly after GTK's default mask. Example: Ctrl+Shift+Z matches Redo,
    // not Undo.
    const GdkModifierType modifiers = GdkModifierType(event.state & gtk_accelerator_get_default_mod_mask());
    // With Shift held the keyval is an upper-case letter; lowering it matches the lower-case key
    // gtk_accelerator_parse yields, e.g. Z becomes z for Redo.
    const guint pressed = gdk_keyval_to_lower(event.keyval);
    // A layout without Latin letters still has the shortcut on the key that
    // types the letter in another of the keyboard's groups.
    const bool latin = pressed >= GDK_KEY_a && pressed <= GDK_KEY_z;
    GdkDisplay* display = event.window ? gdk_window_get_display(event.window) : gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    for (MenuRole role : editing_roles) {
        guint key = 0;
        GdkModifierType mods {};
        gtk_accelerator_parse(role_action(role).accelerator, &key, &mods);
        if (mods != modifiers)
            continue;
        if (pressed == key)
            return true;
        // For a Latin letter the direct comparison above decides; only non-Latin keyvals fall back
        // to the keymap.
        if (latin || !keymap)
            continue;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        bool same_key = false;
        // Lists every hardware key that types the shortcut's letter in any group and compares
        // keycodes. Example: on a Cyrillic layout the key typing с also types c in the Latin
        // group, so Ctrl with it is Copy.
        if (gdk_keymap_get_entries_for_keyval(keymap, key, &keys, &count)) {
            for (gint i = 0; i < count && !same_key; ++i)
                same_key = keys[i].keycode == event.hardware_keycode;
            g_free(keys);
        }
        if (same_key)
            return true;
    }
    return false;
}

} // namespace linux_impl

// Returns the menu it replaces, empty on the first call. Nothing changes when validation or the
// running check fails.
Result<std::optional<Menu>> set_app_menu(App& app, Menu menu)
{
    assert_main_thread();
    AppImpl& impl = *app.impl();
    if (auto error = check_items(menu.items))
        return *error;
    // GTK shows a menu bar only for an application that runs.
    if (!g_application_get_is_registered(G_APPLICATION(impl.gtk_app.get())))
        return make_error("the application is not running yet");
    install_actions(impl);
    ModelBuilder builder;
    auto model = builder.menu(menu.items);
    // The menu bar appears on every window of the application.
    gtk_application_set_menubar(impl.gtk_app.get(), model.get());
    // Runs after the model is built, so it sees exactly the roles the new menu placed.
    set_role_accelerators(impl, builder.roles);
    // The old menu moves out to the caller before the new one is stored.
    std::optional<Menu> replaced = std::move(impl.app_menu);
    impl.app_menu = std::move(menu);
    return replaced;
}

// Returns a copy; changing it does nothing until it is passed back to set_app_menu.
std::optional<Menu> current_app_menu(const App& app)
{
    assert_main_thread();
    return app.impl()->app_menu;
}

} // namespace platform
