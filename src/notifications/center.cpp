#include "src/notifications/center.h"

#include "platform/bundle.h"
#include "src/notifications/handover.h"
#include "src/notifications/messages.h"

namespace quillaberg {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool is_app_bundle()
{
    return platform::main_bundle().has_value();
}

platform::Result<std::shared_ptr<platform::NotificationCenter>> notification_center()
{
    const auto& bundle = platform::main_bundle();
    if (!bundle)
        return platform::make_error(messages::app_bundle_only);
    return platform::current_notification_center(bundle->identifier);
}

std::optional<std::string> ns_error_text(const std::optional<platform::PlatformError>& error)
{
    if (!error)
        return std::nullopt;
    return "(" + error->domain + " " + std::to_string(error->code) + ") " + error->description;
}

NotificationPermission permission_from_authorization_status(int64_t status)
{
    if (status == platform::authorization_not_determined)
        return NotificationPermission::Default;
    if (status == platform::authorization_denied)
        return NotificationPermission::Denied;
    return NotificationPermission::Granted;
}

std::string permission_to_json(NotificationPermission permission)
{
    switch (permission) {
    case NotificationPermission::Granted: return "\"granted\"";
    case NotificationPermission::Denied: return "\"denied\"";
    case NotificationPermission::Default: return "\"default\"";
    case NotificationPermission::Unsupported: return "\"unsupported\"";
    }
    return "\"unsupported\"";
}

platform::Result<NotificationPermission> read_permission(platform::NotificationCenter& center, CenterWaits waits)
{
    Handover<NotificationPermission> handover;
    // on_notification_settings: only sends.
    center.notification_settings([sender = handover.sender()](platform::NotificationSettings settings) {
        sender.send(permission_from_authorization_status(settings.authorization_status));
    });
    if (auto permission = handover.receive_until(Clock::now() + waits.reply))
        return *permission;
    return platform::make_error(messages::permission_unreadable);
}

platform::Result<NotificationPermission> request_permission(platform::NotificationCenter& center, CenterWaits waits)
{
    auto first = read_permission(center, waits);
    if (!first)
        return first;
    if (*first == NotificationPermission::Default) {
        Handover<std::optional<std::string>> handover;
        // on_authorization_requested: what the user chose is read afresh below.
        center.request_authorization(
            AUTHORIZATION_OPTIONS, [sender = handover.sender()](bool, std::optional<platform::PlatformError> error) {
                sender.send(ns_error_text(error));
            });
        auto answer = handover.receive_until(Clock::now() + waits.authorization);
        if (!answer)
            return platform::make_error(messages::permission_request_timed_out);
        if (*answer)
            return platform::make_error(messages::permission_request_failed + **answer);
    }
    return read_permission(center, waits);
}

platform::Result<NotificationPermission> notification_permission_status()
{
    if (!is_app_bundle())
        return NotificationPermission::Unsupported;
    auto center = notification_center();
    if (!center)
        return platform::make_error(center.error());
    return read_permission(*center.value(), {});
}

platform::Result<NotificationPermission> request_notification_permission()
{
    if (!is_app_bundle())
        return NotificationPermission::Unsupported;
    auto center = notification_center();
    if (!center)
        return platform::make_error(center.error());
    return request_permission(*center.value(), {});
}

platform::Result<NotificationPermission> permission_status_blocking()
{
    return notification_permission_status();
}

} // namespace quillaberg
