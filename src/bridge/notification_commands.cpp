#include "src/bridge/notification_commands.h"

#include "platform/async.h"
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

// Answers the page from a permission job's outcome.
void answer_permission(
    platform::InvokeResponder& responder, platform::Result<platform::Result<NotificationPermission>> outcome)
{
    if (!outcome)
        return responder.reject(outcome.error());
    if (!outcome.value())
        return responder.reject(outcome.value().error());
    responder.resolve_json(permission_to_json(*outcome.value()));
}

template <typename Job> void run_permission_job(platform::Invoke& invoke, Job job)
{
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    // Only the responder waits with the job: the window handle is not kept.
    platform::Runtime::shared().spawn_blocking(job,
        [responder = std::move(invoke.responder)](
            platform::Result<platform::Result<NotificationPermission>> outcome) mutable {
            answer_permission(responder, std::move(outcome));
        });
}

} // namespace

void notify(platform::Invoke& invoke)
{
    auto notice = read_notice(invoke.payload, commands::desktop_notify);
    if (!notice)
        return invoke.responder.reject(notice.error());
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    if (!is_valid_conversation_id(notice->conversation_id))
        return invoke.responder.reject(messages::invalid_conversation_id);

    // The job owns its inputs; the uncut texts go no further.
    auto job = [id = std::move(notice->conversation_id), title = truncate_chars(notice->title, title_max_chars),
                   body = truncate_chars(notice->body, body_max_chars)]() mutable {
        return post_notification(std::move(id), std::move(title), std::move(body));
    };
    platform::Runtime::shared().spawn_blocking(std::move(job),
        [responder = std::move(invoke.responder)](platform::Result<platform::Result<void>> outcome) mutable {
            if (!outcome)
                return responder.reject(outcome.error());
            if (!outcome.value())
                return responder.reject(outcome.value().error());
            responder.resolve(nullptr);
        });
}

void notification_permission(platform::Invoke& invoke)
{
    run_permission_job(invoke, [] { return permission_status_blocking(); });
}

void request_notification_permission_command(platform::Invoke& invoke)
{
    run_permission_job(invoke, [] { return request_notification_permission(); });
}

} // namespace quillaberg
