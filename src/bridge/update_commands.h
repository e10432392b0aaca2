// The page's update commands that do work: a silent check and the install.
#pragma once

#include "platform/ipc.h"

namespace quillaberg {

// `desktop_update_check`: the origin guard, then a silent check; answers the
// snapshot of the status the check ended with. On a worker of the runtime.
void desktop_update_check(platform::Invoke& invoke);

// `desktop_update_install`: the origin guard, then the install; rejected with
// the install's failure text, never answered when the install restarts the
// application. On a worker of the runtime.
void desktop_update_install(platform::Invoke& invoke);

} // namespace quillaberg
