// Access to the desktop's notification center and the application's
// notification permission. The platform answers through completion handlers
// on a thread of its own; each call here awaits that answer for a fixed
// longest time without holding a thread, and answers its caller on a worker
// of the async runtime with a value or a message text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.h"
#include "platform/notifications.h"
#include "platform/result.h"

namespace quillaberg {

// The order fixes the numbers 0 to 3.
enum class NotificationPermission { Granted = 0, Denied = 1, Default = 2, Unsupported = 3 };

// The longest wait for a completion of the center.
inline constexpr std::chrono::milliseconds CENTER_REPLY_TIMEOUT { 10'000 };
// The longest wait for the user's answer to a permission request.
inline constexpr std::chrono::milliseconds AUTHORIZATION_TIMEOUT { 120'000 };
// Sound and alert; neither badge nor provisional.
inline constexpr uint32_t AUTHORIZATION_OPTIONS
    = platform::authorization_option_sound | platform::authorization_option_alert;

// True when the process runs from an application bundle with an identifier.
// Any thread.
bool is_app_bundle();

// The center of the running bundle, or "앱 번들로 실행할 때만 알림을 쓸 수
// 있습니다." outside one; the center is never touched then. Any thread.
platform::Result<std::shared_ptr<platform::NotificationCenter>> notification_center();

// "(" domain " " code ") " description, or nothing for no error.
std::optional<std::string> ns_error_text(const std::optional<platform::PlatformError>& error);

// 0 default, 1 denied, every other status granted.
NotificationPermission permission_from_authorization_status(int64_t status);

// The permission's word as a JSON string, quotes included.
std::string permission_to_json(NotificationPermission permission);

// How an answer comes back: exactly once, on a worker of the runtime, or
// at once on the calling thread when nothing needs waiting for.
template <typename T> using Answer = platform::UniqueFunction<void(platform::Result<T>)>;

// Reads the permission; unsupported outside a bundle. Answers within
// CENTER_REPLY_TIMEOUT and holds no thread while the center answers. Any
// thread but the main thread.
void notification_permission_status(Answer<NotificationPermission> done);

// Asks for the permission when it is still default, then reads it afresh.
// Answers within 140 seconds, holding no thread meanwhile. Any thread but
// the main thread.
void request_notification_permission(Answer<NotificationPermission> done);

// The same work against a given center with given waits, so that the waits
// can be tested without the desktop and without waiting for minutes.
struct CenterWaits {
    std::chrono::milliseconds reply = CENTER_REPLY_TIMEOUT;
    std::chrono::milliseconds authorization = AUTHORIZATION_TIMEOUT;
};
void read_permission(const std::shared_ptr<platform::NotificationCenter>& center, CenterWaits waits,
    Answer<NotificationPermission> done, platform::Runtime& runtime = platform::Runtime::shared());
void request_permission(const std::shared_ptr<platform::NotificationCenter>& center, CenterWaits waits,
    Answer<NotificationPermission> done, platform::Runtime& runtime = platform::Runtime::shared());

} // namespace quillaberg
