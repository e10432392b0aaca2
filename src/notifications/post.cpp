#include "src/notifications/post.h"

#include "src/notifications/handover.h"
#include "src/notifications/messages.h"

namespace quillaberg {

platform::Result<void> post_to_center(platform::NotificationCenter& center, std::string conversation_id,
    std::string title, std::string body, std::chrono::milliseconds reply_wait)
{
    platform::NotificationRequest request;
    request.identifier = std::move(conversation_id);
    request.title = std::move(title);
    request.body = std::move(body);
    request.default_sound = true;

    Handover<std::optional<std::string>> handover;
    // on_notification_added: only sends.
    center.add(std::move(request), [sender = handover.sender()](std::optional<platform::PlatformError> error) {
        sender.send(ns_error_text(error));
    });
    auto answer = handover.receive_until(std::chrono::steady_clock::now() + reply_wait);
    if (!answer)
        return platform::make_error(messages::notification_unconfirmed);
    if (*answer)
        return platform::make_error(messages::notification_not_posted + **answer);
    return {};
}

platform::Result<void> post_notification(std::string conversation_id, std::string title, std::string body)
{
    // The permission is not read first: a refusal comes back as the error.
    auto center = notification_center();
    if (!center)
        return platform::make_error(center.error());
    return post_to_center(*center.value(), std::move(conversation_id), std::move(title), std::move(body));
}

} // namespace quillaberg
