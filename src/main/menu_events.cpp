/*
 * Routes clicks on the program's own menu items to their actions and registers that router with
 * the application once.
 */
#include "src/main/menu_events.h"

#include "src/console.h"
#include "src/main/main_window.h"
#include "src/main/menu_ids.h"
#include "src/main/messages.h"
#include "src/update/update_checks.h"

namespace quillaberg {

namespace {

// Its presence in the managed-state store says the handler is registered.
struct MenuEventsRegistered { };

void reload_main_window(const platform::App& app)
{
    auto window = main_window(app);
    if (!window)
        return;
    if (auto result = window->reload(); !result)
        write_failure_line(messages::reload_failed, result.error());
}

} // namespace

void on_menu_event(platform::App& app, const platform::MenuEvent& event)
{
    // Each id is compared in full and the chain stops at the first match; any unknown id falls
    // through and nothing happens.
    if (event.id == menu_ids::show)
        show_main_window(app);
    else if (event.id == menu_ids::quit)
        app.exit(0);
    else if (event.id == menu_ids::reload)
        reload_main_window(app);
    else if (event.id == menu_ids::check_update)
        menu_update_check_task(app);
}

void listen_for_menu_events(platform::App& app)
{
    // The listener is added only when manage reports that the marker type was newly stored; a
    // later call finds the marker present and adds no second listener.
    if (app.manage(MenuEventsRegistered {}))
        platform::add_menu_event_listener(app, on_menu_event);
}

} // namespace quillaberg
