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

} // namespace

void notify(platform::Invoke& invoke)
{
    auto notice = read_notice(invoke.payload, commands::desktop_notify);
    if (!notice)
        return invoke.responder.reject(notice.error());
    ensure_app_origin(invoke.webview,
        [responder = std::move(invoke.responder), notice = std::move(notice).value()](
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
        });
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
