// What the Linux menu bar and the status-bar menu share.
#pragma once

#include <string>

#include "platform/linux/app_impl.h"

namespace platform::linux_impl {

// Hands a menu event with `id` to every listener of the application. Main
// thread.
void dispatch_menu_event(AppImpl& app, const std::string& id);

} // namespace platform::linux_impl
