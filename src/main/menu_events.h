// The one handler for the program's own menu items, in the menu bar and the
// status-bar menu alike.
#pragma once

#include "platform/app.h"
#include "platform/menu.h"

namespace quillaberg {

// Acts on the exact, case-sensitive ids "show", "quit", "reload" and
// "check-update"; any other id does nothing. Main thread, never blocks.
void on_menu_event(platform::App& app, const platform::MenuEvent& event);

// Registers on_menu_event for every menu of the application, once however
// often it is called. Main thread.
void listen_for_menu_events(platform::App& app);

} // namespace quillaberg
