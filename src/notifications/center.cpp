/*
 * Reads and requests notification permission through the platform's notification center, which is
 * available only when the program runs from an app bundle. Each step is asynchronous. await_reply
 * waits under a limit taken from CenterWaits, the center's callback only sends into it, and the
 * awaited handler hands the outcome to done. request_permission first reads the current state,
 * prompts only while that state is undetermined, and then reads it again.
 */
#include "src/notifications/center.h"

#include "platform/bundle.h"
#include "src/notifications/messages.h"

namespace quillaberg {

bool is_app_bundle()
{
    return platform::main_bundle().has_value();
}

platform::Result<std::shared_ptr<platform::NotificationCenter>> notification_center()
{
    const auto& bundle = platform::main_bundle();
    if (!bundle)
        return platform::make_error(messages::app_bundle_only);
    // The bundle's identifier selects which center is used.
    return platform::current_notification_center(bundle->identifier);
}

std::optional<std::string> ns_error_text(const std::optional<platform::PlatformError>& error)
{
    if (!error)
        return std::nullopt;
    // Domain "D", code 3 and description "x" give "(D 3) x"; when there is no error the result is
    // nullopt.
    return "(" + error->domain + " " + std::to_string(error->code) + ") " + error->description;
}

NotificationPermission permission_from_authorization_status(int64_t status)
{
    // Any status other than not-determined or denied, including values not listed here, counts as
    // granted.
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
    // Reached only for a value outside the four enumerators, which is then reported as
    // unsupported.
    return "\"unsupported\"";
}

void read_permission(const std::shared_ptr<platform::NotificationCenter>& center, CenterWaits waits,
    Answer<NotificationPermission> done, platform::Runtime& runtime)
{
    auto answer = platform::await_reply<NotificationPermission>(
        runtime, waits.reply, [done = std::move(done)](std::optional<NotificationPermission> permission) mutable {
            // An empty reply means no settings arrived within the wait, and this is reported as
            // unreadable.
            if (permission)
                return done(*permission);
            done(platform::make_error(messages::permission_unreadable));
        });
    // on_notification_settings: only sends.
    center->notification_settings([answer](platform::NotificationSettings settings) {
        answer.send(permission_from_authorization_status(settings.authorization_status));
    });
}

void request_permission(const std::shared_ptr<platform::NotificationCenter>& center, CenterWaits waits,
    Answer<NotificationPermission> done, platform::Runtime& runtime)
{
    read_permission(
        center, waits,
        [center, waits, done = std::move(done), &runtime](platform::Result<NotificationPermission> first) mutable {
            if (!first)
                return done(std::move(first));
            // Granted, denied or unsupported: no prompt, only a fresh reading.
            if (*first != NotificationPermission::Default)
                return read_permission(center, waits, std::move(done), runtime);
            // The prompt's reply is itself optional, which separates three outcomes: no reply
            // (timed out), an error text (failed), or nullopt (the request went through).
            auto answer = platform::await_reply<std::optional<std::string>>(runtime, waits.authorization,
                [center, waits, done = std::move(done), &runtime](
                    std::optional<std::optional<std::string>> error) mutable {
                    if (!error)
                        return done(platform::make_error(messages::permission_request_timed_out));
                    // The failure text is the platform error formatted by ns_error_text and
                    // appended to the message prefix.
                    if (*error)
                        return done(platform::make_error(messages::permission_request_failed + **error));
                    // What the user chose is read afresh.
                    read_permission(center, waits, std::move(done), runtime);
                });
            // on_authorization_requested: only sends.
            center->request_authorization(
                AUTHORIZATION_OPTIONS, [answer](bool, const std::optional<platform::PlatformError>& error) {
                    // The granted flag is ignored because the state is read afresh afterwards;
                    // only an error is passed on.
                    answer.send(ns_error_text(error));
                });
        },
        runtime);
}

void notification_permission_status(Answer<NotificationPermission> done)
{
    // Outside a bundle the answer is a successful Unsupported, and the notification center is
    // never touched.
    if (!is_app_bundle())
        return done(NotificationPermission::Unsupported);
    auto center = notification_center();
    if (!center)
        return done(platform::make_error(center.error()));
    read_permission(std::move(center).value(), {}, std::move(done));
}

void request_notification_permission(Answer<NotificationPermission> done)
{
    // The same bundle check as for the status read means a prompt is never attempted outside a
    // bundle.
    if (!is_app_bundle())
        return done(NotificationPermission::Unsupported);
    auto center = notification_center();
    if (!center)
        return done(platform::make_error(center.error()));
    request_permission(std::move(center).value(), {}, std::move(done));
}

} // namespace quillaberg
