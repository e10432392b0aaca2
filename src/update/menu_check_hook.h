// Where the menu's "check for updates" choice hands over to the update checks.
#pragma once

#include "platform/app.h"

namespace quillaberg {

// Starts the menu-requested update check with its own copy of `app` on the
// shared async runtime and returns at once; the check and its dialogs run to
// their end without anyone waiting. Main thread.
void start_menu_update_check(const platform::App& app);

} // namespace quillaberg
