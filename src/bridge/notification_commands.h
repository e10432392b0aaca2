// The page commands for native notifications: post one, read the
// permission, ask for it. Each runs as a task on the async runtime and hands
// its waiting to the runtime's blocking pool.
#pragma once

#include "platform/ipc.h"

namespace quillaberg {

// desktop_notify: decodes `notice`, runs the origin guard, checks the
// conversation id, cuts title and body, then posts on the blocking pool.
// A worker thread of the async runtime.
void notify(platform::Invoke& invoke);

// desktop_notification_permission: the guard, then the permission read on
// the blocking pool. A worker thread.
void notification_permission(platform::Invoke& invoke);

// desktop_request_notification_permission: the guard, then the request on
// the blocking pool. A worker thread.
void request_notification_permission_command(platform::Invoke& invoke);

} // namespace quillaberg
