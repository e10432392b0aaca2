// Showing one notification for a conversation of the chat page.
#pragma once

#include <chrono>
#include <string>

#include "platform/notifications.h"
#include "platform/result.h"
#include "src/notifications/center.h"

namespace quillaberg {

// Shows a notification with `title`, `body` and the default sound, delivered
// now, identified by `conversation_id` (already valid under the conversation
// id rule) so that a newer one of the same conversation takes the older one's
// place. Blocks at most CENTER_REPLY_TIMEOUT after handing it to the center.
// A blocking-pool thread, never the main thread.
platform::Result<void> post_notification(std::string conversation_id, std::string title, std::string body);

// The same against a given center with a given wait.
platform::Result<void> post_to_center(platform::NotificationCenter& center, std::string conversation_id,
    std::string title, std::string body, std::chrono::milliseconds reply_wait = CENTER_REPLY_TIMEOUT);

} // namespace quillaberg
