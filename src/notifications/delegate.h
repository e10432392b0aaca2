// The notification center's delegate: notifications show also while the
// application is in front, and a click on one opens its conversation in the
// chat page, at once when the page is ready, else after a later page load.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/notifications.h"
#include "platform/result.h"

namespace quillaberg {

// Sound, list and banner; neither badge nor alert.
inline constexpr uint32_t PRESENTATION_OPTIONS
    = platform::presentation_option_sound | platform::presentation_option_list | platform::presentation_option_banner;

// The conversation of the last clicked notification that has not been opened
// in the page yet: at most one, a newer click replaces an older one. A stored
// id always satisfies the conversation id rule. One per process, registered
// in the managed-state store. Any thread; the lock is held only to replace
// or take the id.
class NotificationState {
public:
    NotificationState() = default;
    // The store takes the value by moving it in; a mutex cannot move, so
    // the new state gets its own.
    NotificationState(NotificationState&& other) noexcept;
    NotificationState& operator=(NotificationState&&) = delete;

    // Stores `conversation_id` in place of any earlier one; an id that
    // breaks the rule is refused and changes nothing. Answers whether stored.
    bool replace_pending(std::string conversation_id);
    // Takes the id out: the slot is empty afterwards.
    std::optional<std::string> take_pending();
    std::optional<std::string> pending() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_pending_conversation_id;
};

// The script that opens a conversation in the page: the page's own
// __QUILLABERG_OPEN_CHAT__ when it has one, else "/chats/<id>". The id goes in
// as it is: only ids that pass the conversation id rule may be given.
std::string open_chat_script(std::string_view conversation_id);

// What the center calls. Holds the application weakly: it acts only while
// the application runs.
class Delegate final : public platform::NotificationCenterDelegate {
public:
    explicit Delegate(const platform::App& app);

    // Shows every notification with PRESENTATION_OPTIONS.
    void will_present(const platform::NotificationRequest& request, std::function<void(uint32_t)> completion) override;
    // A click on the notification itself with a valid id: the id becomes
    // pending and the main thread opens it. Anything else only completes.
    void did_receive(const platform::NotificationResponse& response, std::function<void()> completion) override;

private:
    std::weak_ptr<platform::AppImpl> m_app;
};

// Makes a Delegate the center's delegate and keeps it for the life of the
// main thread. Main thread, once, from the setup step; waits on nothing.
platform::Result<void> install_notification_delegate(platform::App& app);

// Brings the main window forward, then opens the pending conversation.
// Main thread.
void open_clicked_chat_on_main(platform::App app);

// Opens the pending conversation when the main window shows a page of the
// Home origin outside "/login", no load of its main frame is under way and
// the page is not the engine's error page for a failed load; otherwise the
// id stays pending for the next finished load. Main thread.
void open_pending_chat(platform::App& app);

} // namespace quillaberg
