#include "src/notifications/delegate.h"

#include <memory>

#include "platform/main_thread.h"
#include "src/bridge/conversation_id.h"
#include "src/console.h"
#include "src/main/main_window.h"
#include "src/notifications/center.h"
#include "src/notifications/messages.h"
#include "src/web/home.h"
#include "src/web/origin.h"

namespace quillaberg {

namespace {

// The login page keeps a clicked conversation waiting; only this exact path.
constexpr std::string_view login_path = "/login";

// The one installed delegate. The center holds it weakly; this keeps it for
// as long as the main thread runs.
std::shared_ptr<Delegate>& delegate_holder()
{
    thread_local std::shared_ptr<Delegate> holder;
    return holder;
}

} // namespace

NotificationState::NotificationState(NotificationState&& other) noexcept
{
    std::lock_guard lock(other.m_mutex);
    m_pending_conversation_id = std::move(other.m_pending_conversation_id);
}

bool NotificationState::replace_pending(std::string conversation_id)
{
    if (!is_valid_conversation_id(conversation_id))
        return false;
    std::lock_guard lock(m_mutex);
    m_pending_conversation_id = std::move(conversation_id);
    return true;
}

std::optional<std::string> NotificationState::take_pending()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pending_conversation_id, std::nullopt);
}

std::optional<std::string> NotificationState::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending_conversation_id;
}

std::string open_chat_script(std::string_view conversation_id)
{
    return "(() => { const id = '" + std::string(conversation_id)
        + "'; if (typeof window.__QUILLABERG_OPEN_CHAT__ === 'function') window.__QUILLABERG_OPEN_CHAT__(id); else "
          "location.assign('/chats/' + id); })()";
}

Delegate::Delegate(const platform::App& app)
    : m_app(app.impl())
{
}

void Delegate::will_present(const platform::NotificationRequest&, std::function<void(uint32_t)> completion)
{
    completion(PRESENTATION_OPTIONS);
}

void Delegate::did_receive(const platform::NotificationResponse& response, std::function<void()> completion)
{
    auto impl = m_app.lock();
    if (impl && response.action_identifier == platform::notification_default_action
        && is_valid_conversation_id(response.request_identifier)) {
        platform::App app(impl);
        NotificationState* state = app.state<NotificationState>();
        if (state && state->replace_pending(response.request_identifier))
            platform::run_on_main([app] { open_clicked_chat_on_main(app); });
    }
    completion();
}

platform::Result<void> install_notification_delegate(platform::App& app)
{
    auto center = notification_center();
    if (!center)
        return platform::make_error(center.error());
    auto delegate = std::make_shared<Delegate>(app);
    center.value()->set_delegate(delegate);
    delegate_holder() = std::move(delegate);
    return {};
}

void open_clicked_chat_on_main(platform::App app)
{
    show_main_window(app);
    open_pending_chat(app);
}

void open_pending_chat(platform::App& app)
{
    auto window = main_window(app);
    if (!window)
        return;
    // The page being left would spend the id; the finished load delivers it.
    // The engine's error page for a failed load is no page of the service
    // either, though it stands at the failed address: the id waits for a
    // load that succeeds.
    if (window->loading() || window->shows_error_page())
        return;
    const Home* home = app.state<Home>();
    if (!home)
        return;
    auto url = window->url();
    if (!url)
        return;
    if (!same_origin(*url, home->url))
        return;
    if (url->pathname() == login_path)
        return;
    NotificationState* state = app.state<NotificationState>();
    if (!state)
        return;
    auto id = state->take_pending();
    // The store refuses ids that break the rule; this is the last gate
    // before the id becomes part of a script.
    if (!id || !is_valid_conversation_id(*id))
        return;
    if (auto evaluated = window->eval(open_chat_script(*id)); !evaluated)
        write_failure_line(messages::chat_not_opened, evaluated.error());
}

} // namespace quillaberg
