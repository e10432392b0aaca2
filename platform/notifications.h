// The desktop's notification center: posting notifications, the
// application's permission to post, and a delegate that hears how they are
// presented and clicked.
//
// Every call returns at once; its completion handler runs later on a thread
// of the center's own (never the main thread), once. Handlers must be quick
// and must not wait on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {

// A failure the desktop reported: its error domain, its code and its
// description, as the desktop's own words.
struct PlatformError {
    std::string domain;
    int64_t code = 0;
    std::string description;
};

// What the center learns about the application's permission. The status
// numbers are fixed: 0 not determined (never asked), 1 denied, 2 authorized;
// other values may come from other desktops.
struct NotificationSettings {
    int64_t authorization_status = 0;
};

inline constexpr int64_t authorization_not_determined = 0;
inline constexpr int64_t authorization_denied = 1;
inline constexpr int64_t authorization_authorized = 2;

// Options of an authorization request and of a presentation, as bit sums.
inline constexpr uint32_t authorization_option_sound = 2;
inline constexpr uint32_t authorization_option_alert = 4;

inline constexpr uint32_t presentation_option_sound = 2;
inline constexpr uint32_t presentation_option_list = 8;
inline constexpr uint32_t presentation_option_banner = 16;

// Settles, for one request, the race between its poster giving up waiting
// and the center sending it: whichever comes first wins, so a request that
// was withdrawn is never sent, and one that was sent cannot be withdrawn.
// Any thread.
class PostClaim {
public:
    // The poster no longer waits. Answers false when the request has already
    // gone to the desktop (it may still be shown); else it never will.
    bool withdraw()
    {
        State expected = State::Waiting;
        return m_state.compare_exchange_strong(expected, State::Withdrawn) || expected == State::Withdrawn;
    }
    // The center, just before the request goes to the desktop: answers
    // whether it may go. Once it has, it cannot be withdrawn.
    bool claim_for_sending()
    {
        State expected = State::Waiting;
        return m_state.compare_exchange_strong(expected, State::Sent) || expected == State::Sent;
    }
    bool withdrawn() const { return m_state.load() == State::Withdrawn; }

private:
    enum class State { Waiting, Sent, Withdrawn };
    std::atomic<State> m_state { State::Waiting };
};

// One notification to show now. A later request with the same identifier
// takes the place of the earlier one while that is still shown.
struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    // The desktop's default notification sound.
    bool default_sound = true;
    // Requests wait in the center while an earlier one of the same
    // identifier is on its way. One withdrawn meanwhile is dropped unsent,
    // and its completion gets an error. None: the request is always sent.
    std::shared_ptr<PostClaim> claim;
    // The label (UTF-8) of the click on the notification itself, for
    // desktops that show that click as a button (some hide a button that
    // has no label). Empty: no label.
    std::string default_action_label {};
    // An image file, by absolute path, that the desktop shows as the
    // application's icon. Empty: none.
    std::string icon_path {};
};

// The action identifier of a click on the notification itself.
inline constexpr const char* notification_default_action = "default";

// What the user did with a notification this application posted.
struct NotificationResponse {
    std::string action_identifier;
    // The identifier of the request that was clicked.
    std::string request_identifier;
};

// Hears the center. Both methods run on the center's own thread; each must
// call its completion exactly once.
class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // A notification is about to be shown; `completion` gets the
    // presentation options (bit sum of presentation_option_*). A
    // notification given neither banner nor list is not shown.
    virtual void will_present(const NotificationRequest& request, std::function<void(uint32_t options)> completion) = 0;
    // The user acted on a notification this application posted.
    virtual void did_receive(const NotificationResponse& response, std::function<void()> completion) = 0;
};

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // Reads the application's notification settings.
    virtual void notification_settings(std::function<void(NotificationSettings)> completion) = 0;
    // Asks for permission; `completion` gets whether it is granted and the
    // error, if any.
    virtual void request_authorization(
        uint32_t options, std::function<void(bool granted, std::optional<PlatformError> error)> completion)
        = 0;
    // Shows `request` now; `completion` gets the error, or nothing once the
    // desktop has taken it.
    virtual void add(NotificationRequest request, std::function<void(std::optional<PlatformError> error)> completion)
        = 0;
    // The delegate is not kept alive by the center: its owner does that. A
    // later call replaces it. Any thread.
    virtual void set_delegate(std::weak_ptr<NotificationCenterDelegate> delegate) = 0;
};

// The center of the application with the bundle identifier
// `bundle_identifier`, made on first use and kept for the life of the
// process: every call with the same identifier answers the same center.
// Any thread.
Result<std::shared_ptr<NotificationCenter>> current_notification_center(const std::string& bundle_identifier);

} // namespace platform
