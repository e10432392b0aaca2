// The page's launch-at-login commands. Both run inline on the main thread
// and answer the page exactly once.
#pragma once

#include "platform/ipc.h"

namespace quillaberg {

// desktop_autostart: the guard, then whether launch at login is on.
void autostart_command(platform::Invoke& invoke);

// desktop_set_autostart: the boolean `enabled`, the guard, then the change;
// answers the state read back afterwards.
void set_autostart_command(platform::Invoke& invoke);

} // namespace quillaberg
