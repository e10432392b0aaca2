// Showing one notification for a conversation of the chat page.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/async.h"
#include "platform/notifications.h"
#include "platform/result.h"
#include "src/notifications/center.h"

namespace quillaberg {

// Shows a notification with `title`, `body` and the default sound, delivered
// now, identified by `conversation_id` (already valid under the conversation
// id rule) so that a newer one of the same conversation takes the older one's
// place. Answers within CENTER_REPLY_TIMEOUT of handing it to the center and
// holds no thread meanwhile. Any thread but the main thread.
void post_notification(std::string conversation_id, std::string title, std::string body, Answer<void> done);

// The same against a given center with a given wait.
void post_to_center(const std::shared_ptr<platform::NotificationCenter>& center, std::string conversation_id,
    std::string title, std::string body, Answer<void> done, std::chrono::milliseconds reply_wait = CENTER_REPLY_TIMEOUT,
    platform::Runtime& runtime = platform::Runtime::shared());

} // namespace quillaberg
