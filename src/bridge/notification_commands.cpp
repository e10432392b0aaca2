#include "src/bridge/notification_commands.h"

#include "platform/async.h"
#include "platform/utf8.h"
#include "src/bridge/arguments.h"
#include "src/bridge/commands.h"
#include "src/bridge/conversation_id.h"
#include "src/bridge/messages.h"
#include "src/bridge/origin_guard.h"
#include "src/notifications/center.h"
#include "src/notifications/post.h"
#include "src/notifications/truncate.h"

namespace quillaberg {

namespace {

constexpr size_t title_max_chars = 80;
constexpr size_t body_max_chars = 180;

// Answers the page from a permission reading or request.
void answer_permission(platform::InvokeResponder& responder, platform::Result<NotificationPermission> permission)
{
    if (!permission)
        return responder.reject(permission.error());
    responder.resolve_json(permission_to_json(*permission));
}

using PermissionWork = void (*)(Answer<NotificationPermission>);

void run_permission_command(platform::Invoke& invoke, PermissionWork work)
{
    // Only the responder waits: the window handle is not kept.
    ensure_app_origin(
        invoke.webview, [responder = std::move(invoke.responder), work](const platform::Result<void>& allowed) mutable {
            if (!allowed)
                return responder.reject(allowed.error());
            work([responder = std::move(responder)](platform::Result<NotificationPermission> permission) mutable {
                answer_permission(responder, std::move(permission));
            });
        });
}

// The line of posts. Calls reach the dispatcher in the page's order, but
// their tasks, and the origin guard's answers, run on several workers in any
// order; holding a place in this line from the dispatcher until the post is
// in the center's hands keeps the page's order, and the center keeps it
// from there for each conversation, so each post replaces the one the page
// made before it.
platform::FifoMutex& post_line()
{
    // Never destroyed, like the shared runtime: tasks may still run at exit.
    static auto* line = new platform::FifoMutex(platform::Runtime::shared());
    return *line;
}

// Runs on a worker while holding `turn`, which goes when the post is in the
// center's hands or the call has been refused.
void notify(platform::Invoke& invoke, platform::FifoMutex::Guard turn)
{
    auto notice = read_notice(invoke.payload, commands::desktop_notify);
    if (!notice)
        return invoke.responder.reject(notice.error());
    ensure_app_origin(invoke.webview,
        [responder = std::move(invoke.responder), notice = std::move(notice).value(), turn = std::move(turn)](
            const platform::Result<void>& allowed) mutable {
            if (!allowed)
                return responder.reject(allowed.error());
            if (!is_valid_conversation_id(notice.conversation_id))
                return responder.reject(messages::invalid_conversation_id);
            // The cuts count what a D-Bus string can carry; the uncut texts
            // go no further.
            std::string title = truncate_chars(platform::without_nul(notice.title), title_max_chars);
            std::string body = truncate_chars(platform::without_nul(notice.body), body_max_chars);
            post_notification(std::move(notice.conversation_id), std::move(title), std::move(body),
                [responder = std::move(responder)](const platform::Result<void>& posted) mutable {
                    if (!posted)
                        return responder.reject(posted.error());
                    responder.resolve(nullptr);
                });
            turn.unlock();
        });
}

} // namespace

void notify_in_page_order(platform::Invoke& invoke)
{
    // The whole call moves into the task, which nobody awaits.
    post_line().lock(
        [call = std::move(invoke)](platform::FifoMutex::Guard turn) mutable { notify(call, std::move(turn)); });
}

void notification_permission(platform::Invoke& invoke)
{
    run_permission_command(invoke, notification_permission_status);
}

void request_notification_permission_command(platform::Invoke& invoke)
{
    run_permission_command(invoke, request_notification_permission);
}

} // namespace quillaberg
