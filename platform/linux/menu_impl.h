// What the Linux menu bar and the status-bar menu share.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/linux/app_impl.h"

namespace platform::linux_impl {

// Hands a menu event with `id` to every listener of the application. Main
// thread.
void dispatch_menu_event(AppImpl& app, const std::string& id);

// Whether `event` is the shortcut of an editing role (undo, redo, cut, copy,
// paste, select all), which the focused web view is offered first.
bool is_editing_shortcut(const GdkEventKey& event);

} // namespace platform::linux_impl
