#include "src/notifications/post.h"

#include "platform/bundle.h"
#include "src/notifications/icon.h"
#include "src/notifications/messages.h"

namespace quillaberg {

void post_to_center(const std::shared_ptr<platform::NotificationCenter>& center, std::string conversation_id,
    std::string title, std::string body, Answer<void> done, std::chrono::milliseconds reply_wait,
    platform::Runtime& runtime)
{
    platform::NotificationRequest request;
    request.identifier = std::move(conversation_id);
    request.title = std::move(title);
    request.body = std::move(body);
    request.default_sound = true;
    auto claim = std::make_shared<platform::PostClaim>();
    request.claim = claim;
    request.default_action_label = messages::open_chat_action;
    request.icon_path = notification_icon_path(platform::main_bundle());

    auto answer = platform::await_reply<std::optional<std::string>>(
        runtime, reply_wait, [done = std::move(done), claim](std::optional<std::optional<std::string>> error) mutable {
            if (!error) {
                // A post the page is told has failed is not shown later: one
                // still waiting in the center stays unsent. Only one already
                // on its way to the server may still arrive.
                claim->withdraw();
                return done(platform::make_error(messages::notification_unconfirmed));
            }
            if (*error)
                return done(platform::make_error(messages::notification_not_posted + **error));
            done({});
        });
    // on_notification_added: only sends.
    center->add(std::move(request),
        [answer](const std::optional<platform::PlatformError>& error) { answer.send(ns_error_text(error)); });
}

void post_notification(std::string conversation_id, std::string title, std::string body, Answer<void> done)
{
    // The permission is not read first: a refusal comes back as the error.
    auto center = notification_center();
    if (!center)
        return done(platform::make_error(center.error()));
    post_to_center(
        std::move(center).value(), std::move(conversation_id), std::move(title), std::move(body), std::move(done));
}

} // namespace quillaberg
