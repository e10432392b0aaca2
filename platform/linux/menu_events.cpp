/*
 * Stores the application's menu-event listeners and hands each chosen custom item's id to all of
 * them, and reads the application name GLib reports.
 */
#include <glib.h>

#include "platform/app.h"
#include "platform/linux/menu_impl.h"
#include "platform/menu.h"

namespace platform {

void add_menu_event_listener(App& app, MenuEventHandler handler)
{
    app.impl()->menu_listeners.push_back(std::move(handler));
}

std::optional<std::string> running_application_name()
{
    const char* name = g_get_application_name();
    if (!name)
        return std::nullopt;
    return std::string(name);
}

namespace linux_impl {

void dispatch_menu_event(AppImpl& app, const std::string& id)
{
    // Listeners get a public App handle made from the weak self reference, not the AppImpl itself.
    App handle(app.self.lock());
    MenuEvent event { id };
    auto listeners = app.menu_listeners; // a listener may add another
    for (auto& listener : listeners)
        listener(handle, event);
}

} // namespace linux_impl

} // namespace platform
