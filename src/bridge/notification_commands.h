// The page commands for native notifications: post one, read the
// permission, ask for it. Each runs as a task on the async runtime; while it
// waits for the main thread or the notification center it holds no thread.
#pragma once

#include "platform/ipc.h"

namespace quillaberg {

// desktop_notify: decodes `notice`, runs the origin guard, checks the
// conversation id, leaves out NUL characters and cuts title and body, then
// posts. Posts reach the notification center in the order of these calls,
// which is the order the page made them: each call takes its place in line
// here and its task runs on a worker once every earlier post has been
// handed to the center (or refused). Main thread.
void notify_in_page_order(platform::Invoke& invoke);

// desktop_notification_permission: the guard, then the permission read. A
// worker thread.
void notification_permission(platform::Invoke& invoke);

// desktop_request_notification_permission: the guard, then the request. A
// worker thread.
void request_notification_permission_command(platform::Invoke& invoke);

} // namespace quillaberg
