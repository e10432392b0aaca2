// The menu bar on GTK: installing and replacing it, its actions, and the
// menu events that reach the program's handler.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include "config/app_context.h"
#include "platform/app.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/menu_impl.h"
#include "platform/menu.h"
#include "src/main/app_menu.h"
#include "src/main/app_name.h"
#include "src/main/menu_events.h"
#include "temp_env.h"

namespace {

platform::App build_app(quillaberg::AppContext context)
{
    // Each application its own bus name, whatever else runs on the bus.
    static int count = 0;
    // The pid separates test processes that run at the same time, and the counter separates
    // applications built within one process.
    context.config.identity.identifier
        = "test.quillaberg.menu" + std::to_string(getpid()) + "x" + std::to_string(++count);
    platform::AppBuilder builder;
    auto app = builder.build(std::move(context));
    EXPECT_TRUE(app) << app.error();
    // The menu bar belongs to a running application: register it as run would.
    EXPECT_TRUE(g_application_register(G_APPLICATION(app->impl()->gtk_app.get()), nullptr, nullptr));
    return *app;
}

void activate(platform::App& app, const char* action, GVariant* parameter = nullptr)
{
    // The lookup is in the GtkApplication's own action map, so names are given without the "app."
    // prefix.
    GAction* found = g_action_map_lookup_action(G_ACTION_MAP(app.impl()->gtk_app.get()), action);
    ASSERT_NE(found, nullptr) << action;
    // A floating GVariant parameter is consumed by g_action_activate, so callers pass
    // g_variant_new_string results without unreferencing them.
    g_action_activate(found, parameter);
}

std::string submenu_title(const platform::Menu& menu, size_t index)
{
    // at() throws on a bad index and std::get throws if that item is not a Submenu, so a changed
    // menu layout fails the test loudly.
    return std::get<platform::Submenu>(menu.items.at(index).kind).title;
}

TEST(AppMenuGtk, BuildInstallsTheMenuBarOnce)
{
    test_support::TempHome temp;
    auto app = build_app(quillaberg::generate_context({}));
    // No menu is installed before build_app_menu runs.
    EXPECT_FALSE(platform::current_app_menu(app));
    ASSERT_TRUE(quillaberg::build_app_menu(app));
    auto installed = platform::current_app_menu(app);
    ASSERT_TRUE(installed);
    EXPECT_EQ(submenu_title(*installed, 0), "Quillaberg");
    EXPECT_NE(gtk_application_get_menubar(app.impl()->gtk_app.get()), nullptr);

    // Installing another answers the one it replaces.
    auto replaced = platform::set_app_menu(app, platform::menu_from_items({}).value());
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(*replaced);
    // Checking a later submenu of the replaced menu confirms that it is the full menu
    // build_app_menu installed.
    EXPECT_EQ(submenu_title(**replaced, 3), "윈도우");
}

TEST(AppMenuGtk, WithoutAProductNameThePackageNameTitlesTheMenu)
{
    auto context = quillaberg::generate_context({});
    // With product_name empty, app_name falls back to the package name.
    context.config.identity.product_name.clear();
    auto app = build_app(std::move(context));
    EXPECT_EQ(quillaberg::app_name(app), "quillaberg-desktop");
    ASSERT_TRUE(quillaberg::build_app_menu(app));
    auto installed = platform::current_app_menu(app);
    EXPECT_EQ(submenu_title(*installed, 0), "quillaberg-desktop");
}

TEST(AppMenuGtk, AVersionWithPreReleaseAndBuildIsShownInFull)
{
    auto context = quillaberg::generate_context({});
    // Pre-release and build metadata survive into version_text unshortened.
    context.package_info.version = platform::SemVer::parse("1.2.0-beta.1+7").value();
    auto app = build_app(std::move(context));
    EXPECT_EQ(quillaberg::version_text(app), "1.2.0-beta.1+7");
}

TEST(AppMenuGtk, AnApplicationThatDoesNotRunGetsNoMenu)
{
    auto context = quillaberg::generate_context({});
    // A fixed identifier with no g_application_register call, so this application counts as not
    // running.
    context.config.identity.identifier = "test.quillaberg.unregistered";
    platform::AppBuilder builder;
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app);
    auto built = quillaberg::build_app_menu(*app);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "the application is not running yet");
    EXPECT_FALSE(platform::current_app_menu(*app));
}

TEST(AppMenuGtk, AFailureLeavesNoMenuInstalled)
{
    auto context = quillaberg::generate_context({});
    // The byte 0xFF never appears in valid UTF-8, so converting the title fails.
    context.config.identity.product_name = "bad\xff";
    auto app = build_app(std::move(context));
    auto built = quillaberg::build_app_menu(app);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "the menu item title is not valid UTF-8");
    EXPECT_FALSE(platform::current_app_menu(app));
    // Neither the program's record nor GTK holds a menubar, so nothing is installed before the
    // title is checked.
    EXPECT_EQ(gtk_application_get_menubar(app.impl()->gtk_app.get()), nullptr);
}

TEST(AppMenuGtk, RoleShortcutsUseCtrlAndNothingAnswersCtrlQ)
{
    auto app = build_app(quillaberg::generate_context({}));
    ASSERT_TRUE(quillaberg::build_app_menu(app));
    GtkApplication* gtk_app = app.impl()->gtk_app.get();
    // Answers the first accelerator for an action, or an empty string if it has none, freeing the
    // string array each time.
    auto accel = [&](const char* action) {
        gchar** accels = gtk_application_get_accels_for_action(gtk_app, action);
        std::string first = accels && accels[0] ? accels[0] : "";
        g_strfreev(accels);
        return first;
    };
    // <Primary> is the Control key on Linux, so the role shortcuts use Ctrl.
    EXPECT_EQ(accel("app.close-window"), "<Primary>w");
    EXPECT_EQ(accel("app.copy"), "<Primary>c");
    EXPECT_EQ(accel("app.redo"), "<Primary><Shift>z");
    EXPECT_EQ(accel("app.hide"), "<Primary>h");
    // Zoom and hide-others get no shortcut at all.
    EXPECT_EQ(accel("app.zoom"), "");
    EXPECT_EQ(accel("app.hide-others"), "");
    // No action is bound to Ctrl+Q, so that key does not quit through the menu.
    gchar** actions = gtk_application_get_actions_for_accel(gtk_app, "<Control>q");
    EXPECT_EQ(g_strv_length(actions), 0u);
    g_strfreev(actions);
    // Exactly one action answers Ctrl+W, so close-window is not bound twice.
    actions = gtk_application_get_actions_for_accel(gtk_app, "<Control>w");
    EXPECT_EQ(g_strv_length(actions), 1u) << "one Ctrl+W binding";
    g_strfreev(actions);
}

// A key press as the window receives it.
GdkEventKey key_press(guint keyval, guint state, guint16 keycode = 0)
{
    // Zero-initialised, so window, time and the other unset fields are empty; a keycode of 0 means
    // no key was given.
    GdkEventKey event {};
    event.type = GDK_KEY_PRESS;
    event.keyval = keyval;
    event.state = state;
    event.hardware_keycode = keycode;
    return event;
}

// The keycode that types `keyval` on the display's keyboard.
guint16 keycode_of(guint keyval)
{
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    // The entries array is allocated by GDK and freed with g_free; only the first key is used, and
    // 0 is answered when no key types keyval.
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count)) {
        keycode = guint16(keys[0].keycode);
        g_free(keys);
    }
    return keycode;
}

TEST(EditingShortcuts, AreTheSixEditingKeysWhateverTheLocksAndNoOthers)
{
    // GTK needs a display for the keymap that keycode_of reads; without one the test stops here.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const guint ctrl = GDK_CONTROL_MASK;
    const guint shift = GDK_SHIFT_MASK;
    // Caps lock (LOCK) and num lock (MOD2) are ignored, while Shift on c and Alt (MOD1) change the
    // answer.
    const struct {
        const char* name;
        GdkEventKey event;
        bool editing;
    } cases[] = {
        { "ctrl+z", key_press(GDK_KEY_z, ctrl), true },
        { "ctrl+shift+z", key_press(GDK_KEY_Z, ctrl | shift), true },
        { "ctrl+x", key_press(GDK_KEY_x, ctrl), true },
        { "ctrl+c", key_press(GDK_KEY_c, ctrl), true },
        { "ctrl+v", key_press(GDK_KEY_v, ctrl), true },
        { "ctrl+a", key_press(GDK_KEY_a, ctrl), true },
        { "ctrl+z with caps lock", key_press(GDK_KEY_Z, ctrl | GDK_LOCK_MASK), true },
        { "ctrl+c with num lock", key_press(GDK_KEY_c, ctrl | GDK_MOD2_MASK), true },
        { "ctrl+shift+c", key_press(GDK_KEY_C, ctrl | shift), false },
        { "ctrl+alt+v", key_press(GDK_KEY_v, ctrl | GDK_MOD1_MASK), false },
        { "z", key_press(GDK_KEY_z, 0), false },
        { "shift+a", key_press(GDK_KEY_A, shift), false },
        { "ctrl+w", key_press(GDK_KEY_w, ctrl), false },
        { "ctrl+h", key_press(GDK_KEY_h, ctrl), false },
        { "ctrl+m", key_press(GDK_KEY_m, ctrl), false },
        { "F11", key_press(GDK_KEY_F11, 0), false },
        { "ctrl+b", key_press(GDK_KEY_b, ctrl), false },
        { "ctrl+q", key_press(GDK_KEY_q, ctrl), false },
        // A layout without Latin letters: the key of the letter counts.
        { "ctrl+cyrillic on the z key", key_press(GDK_KEY_Cyrillic_ya, ctrl, keycode_of(GDK_KEY_z)), true },
        { "ctrl+cyrillic on the w key", key_press(GDK_KEY_Cyrillic_tse, ctrl, keycode_of(GDK_KEY_w)), false },
        // A Latin letter is taken as it is, wherever its key lies.
        { "ctrl+w on the z key", key_press(GDK_KEY_w, ctrl, keycode_of(GDK_KEY_z)), false },
    };
    // A zero keycode would leave the Cyrillic cases with no key to match, so a missing mapping
    // stops the test.
    ASSERT_NE(keycode_of(GDK_KEY_z), 0);
    for (const auto& [name, event, editing] : cases)
        EXPECT_EQ(platform::linux_impl::is_editing_shortcut(event), editing) << name;
}

TEST(MenuEvents, CustomItemsDeliverTheirIdToEveryListener)
{
    auto app = build_app(quillaberg::generate_context({}));
    ASSERT_TRUE(quillaberg::build_app_menu(app));
    std::vector<std::string> first, second;
    // Two listeners are added to show that each one receives every event, in order.
    platform::add_menu_event_listener(
        app, [&](platform::App&, const platform::MenuEvent& e) { first.push_back(e.id); });
    platform::add_menu_event_listener(
        app, [&](platform::App&, const platform::MenuEvent& e) { second.push_back(e.id); });
    // The menu-event action carries an item's id as a string, and ids reach listeners unchanged,
    // letter case included.
    activate(app, "menu-event", g_variant_new_string("check-update"));
    activate(app, "menu-event", g_variant_new_string("Reload"));
    EXPECT_EQ(first, (std::vector<std::string> { "check-update", "Reload" }));
    EXPECT_EQ(second, first);
}

TEST(MenuEvents, ReloadWithoutAMainWindowDoesNothingAndWritesNothing)
{
    auto app = build_app(quillaberg::generate_context({}));
    testing::internal::CaptureStderr();
    // Ids that differ only in case or trailing whitespace, plus an empty id, are all handled
    // without output when no main window exists.
    for (const char* id : { "reload", "show", "check-update", "Quit", "QUIT", "quit ", "" })
        quillaberg::on_menu_event(app, platform::MenuEvent { id });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MenuEvents, TheHandlerIsRegisteredOnce)
{
    auto app = build_app(quillaberg::generate_context({}));
    // A second call adds no listener, so menu_listeners holds exactly one.
    quillaberg::listen_for_menu_events(app);
    quillaberg::listen_for_menu_events(app);
    EXPECT_EQ(app.impl()->menu_listeners.size(), 1u);
}

} // namespace
