// The application's one command handler: matches the eight page commands by
// exact name and runs each inline or as a task.
#pragma once

#include "platform/ipc.h"

namespace quillaberg {

// Answers whether the call was one of the eight commands. For those, the
// command (or the task it started) answers the page; for any other name the
// call is left untouched. Main thread.
bool dispatch_desktop_command(platform::Invoke& invoke);

} // namespace quillaberg
