/*
 * Routes each page call by its exact command name. Notifications go through their ordered post
 * line, the permission and update commands run as detached tasks on the shared runtime, and the
 * status and launch-at-login commands answer inline on the main thread. update_status reads the
 * app's UpdateState, when one is managed, and answers with a JSON snapshot.
 */
#include "src/bridge/dispatcher.h"

#include "platform/async.h"
#include "src/bridge/arguments.h"
#include "src/bridge/autostart_commands.h"
#include "src/bridge/commands.h"
#include "src/bridge/conversation_id.h"
#include "src/bridge/messages.h"
#include "src/bridge/notification_commands.h"
#include "src/bridge/origin_guard.h"
#include "src/bridge/update_commands.h"
#include "src/update/update_state.h"

namespace quillaberg {

namespace {

// Every command: the web view, then its arguments, then the origin guard,
// then the work. Each answers the page exactly once.

void update_status(platform::Invoke& invoke)
{
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    platform::App app = invoke.webview.app();
    const UpdateState* state = app.state<UpdateState>();
    // When no UpdateState is managed, the status is reported as unsupported rather than failing
    // the call.
    UpdateStatus status = state ? read_update_status(*state) : UpdateStatus::unsupported();
    invoke.responder.resolve_json(write_update_snapshot_json(update_snapshot(app, std::move(status))));
}

using Command = void (*)(platform::Invoke&);

// The whole call moves into a task on the shared runtime; nobody waits for it.
void run_as_task(platform::Invoke& invoke, Command command)
{
    // The Invoke is moved into the task, so the caller's invoke must not be used after the spawn;
    // the task owns the responder that answers the page.
    platform::Runtime::shared().spawn([call = std::move(invoke), command]() mutable { command(call); });
}

} // namespace

bool dispatch_desktop_command(platform::Invoke& invoke)
{
    const std::string& name = invoke.command;
    // A name that matches nothing returns false before anything is moved or answered, so the call
    // is left untouched for the caller.
    if (name == commands::desktop_notify)
        notify_in_page_order(invoke);
    else if (name == commands::desktop_notification_permission)
        run_as_task(invoke, notification_permission);
    else if (name == commands::desktop_request_notification_permission)
        run_as_task(invoke, request_notification_permission_command);
    else if (name == commands::desktop_update_check)
        run_as_task(invoke, desktop_update_check);
    else if (name == commands::desktop_update_install)
        run_as_task(invoke, desktop_update_install);
    else if (name == commands::desktop_update_status)
        update_status(invoke);
    else if (name == commands::desktop_autostart)
        autostart_command(invoke);
    else if (name == commands::desktop_set_autostart)
        set_autostart_command(invoke);
    else
        return false;
    return true;
}

} // namespace quillaberg
