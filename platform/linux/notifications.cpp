// The notification center over org.freedesktop.Notifications on the session
// bus. Everything runs on one thread of the center's own with its own main
// context: D-Bus replies and signals arrive there, and so every completion
// handler and delegate call runs there. The maps between request identifiers
// and the server's ids, and what is known of the server, are touched only on
// that thread.
//
// Ids belong to the process that owns the server's name: each Notify goes to
// the unique name of the owner whose capabilities were read, and a reply is
// remembered only while that process still owns the name.
#include "platform/notifications.h"

#include <gio/gio.h>
#include <glib.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/dbus.h"
#include "platform/utf8.h"

namespace platform {

namespace {

using linux_impl::DBusError;
using linux_impl::DBusResult;
using linux_impl::GObjectPtr;
using linux_impl::MethodCall;
using linux_impl::NameWatch;
using linux_impl::SenderReply;
using linux_impl::SignalMessage;
using linux_impl::SignalSubscription;
using linux_impl::VariantPtr;

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// The sound theme's name for an incoming instant message.
constexpr const char* kDefaultSoundName = "message-new-instant";
// Let the server choose how long a notification stays.
constexpr gint32 kExpireDefault = -1;
// A server that has not answered Notify by then is not going to; callers
// that wait give up sooner on their own terms.
constexpr auto kNotifyTimeLimit = std::chrono::seconds(25);

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
// A server that lists this reads the body as markup.
constexpr const char* kBodyMarkup = "body-markup";

constexpr uint32_t kShownOptions = presentation_option_banner | presentation_option_list;
constexpr uint32_t kDefaultPresentation = kShownOptions | presentation_option_sound;

PlatformError platform_error_of(const DBusError& error)
{
    return PlatformError { error.domain, error.code, error.message };
}

struct Post {
    NotificationRequest request;
    std::function<void(std::optional<PlatformError>)> completion;
};

// A post whose presentation is decided, waiting for the server's capabilities.
struct ReadyPost {
    Post post;
    uint32_t options = 0;
};

// What one owner of the server's name said it can do.
struct ServerCapabilities {
    std::string owner;
    bool body_markup = false;
};

// The body as the server must receive it to show exactly `text`.
std::string body_for(const std::string& text, bool markup)
{
    std::string plain = without_nul(text);
    if (!markup)
        return plain;
    gchar* escaped = g_markup_escape_text(plain.data(), static_cast<gssize>(plain.size()));
    std::string result = escaped;
    g_free(escaped);
    return result;
}

// The icon as a notification server takes a file for its app_icon: a
// file:// URI, or nothing for a path that is not absolute.
std::string icon_uri(const std::string& path)
{
    if (path.empty() || !g_path_is_absolute(path.c_str()) || path.find('\0') != std::string::npos)
        return {};
    return linux_impl::GCharPtr(g_filename_to_uri(path.c_str(), nullptr, nullptr)).str();
}

class FreedesktopCenter final : public NotificationCenter, public std::enable_shared_from_this<FreedesktopCenter> {
public:
    explicit FreedesktopCenter(std::string bundle_identifier)
        : m_bundle_identifier(std::move(bundle_identifier))
        , m_context(g_main_context_new())
    {
    }

    // Starts the center's thread and connects there. The center is never
    // destroyed: the thread runs for the life of the process.
    void start()
    {
        auto self = shared_from_this();
        std::thread([self] { self->thread_main(); }).detach();
    }

    void notification_settings(std::function<void(NotificationSettings)> completion) override
    {
        on_center_thread([this, completion = std::move(completion)]() mutable {
            if (!m_bus || m_watch.known())
                answer_settings(std::move(completion));
            else
                m_settings_waiting.push_back(std::move(completion));
        });
    }

    void request_authorization(
        uint32_t, std::function<void(bool granted, std::optional<PlatformError> error)> completion) override
    {
        // This desktop asks nobody: posting is allowed whenever a server is
        // there to show it.
        notification_settings([completion = std::move(completion)](NotificationSettings settings) {
            completion(settings.authorization_status == authorization_authorized, std::nullopt);
        });
    }

    void add(NotificationRequest request, std::function<void(std::optional<PlatformError>)> completion) override
    {
        on_center_thread([this, post = Post { std::move(request), std::move(completion) }]() mutable {
            const std::string identifier = post.request.identifier;
            // One post per identifier at a time, so that the next one knows
            // which server id it replaces.
            if (m_in_flight.contains(identifier)) {
                m_queued[identifier].push_back(std::move(post));
                return;
            }
            m_in_flight.insert(identifier);
            present(std::move(post));
        });
    }

    void set_delegate(std::weak_ptr<NotificationCenterDelegate> delegate) override
    {
        std::lock_guard lock(m_delegate_mutex);
        m_delegate = std::move(delegate);
    }

private:
    // Queues `fn` to run on the center's thread, also when called there.
    void on_center_thread(std::function<void()> fn)
    {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, m_context);
        g_source_unref(source);
    }

    void thread_main()
    {
        g_main_context_push_thread_default(m_context);
        connect();
        for (;;)
            g_main_context_iteration(m_context, TRUE);
    }

    void connect()
    {
        auto bus = linux_impl::session_bus();
        if (!bus) {
            m_bus_error = bus.error();
            // Without a bus no server can show anything: settings read denied.
            flush_settings_waiting();
            return;
        }
        m_bus = std::move(bus.value());
        // Any sender: whether GIO itself drops a signal from someone other
        // than the name's owner depends on its version, and a signal sent to
        // our connection alone passes the bus's match rules. from_server()
        // decides, the same way for every signal.
        const SignalSubscription::Match action_match { "", kServerInterface, "ActionInvoked", kServerPath };
        m_action_invoked = SignalSubscription(
            m_bus.get(), action_match, [this](const SignalMessage& message) { on_action_invoked(message); });
        const SignalSubscription::Match closed_match { "", kServerInterface, "NotificationClosed", kServerPath };
        m_closed = SignalSubscription(
            m_bus.get(), closed_match, [this](const SignalMessage& message) { on_closed(message); });
        m_watch = NameWatch(
            m_bus.get(), kServerName, [this](const std::string& owner) { on_server_appeared(owner); },
            [this] { on_server_vanished(); });
    }

    // Posting is allowed whenever a server is there to show it: one that
    // owns the name, or one the bus starts on the first Notify.
    void answer_settings(std::function<void(NotificationSettings)> completion)
    {
        if (!m_bus)
            return completion(NotificationSettings { authorization_denied });
        if (m_watch.owner())
            return completion(NotificationSettings { authorization_authorized });
        MethodCall call;
        call.destination = kBusName;
        call.object_path = kBusPath;
        call.interface = kBusInterface;
        call.method = "ListActivatableNames";
        call.reply_type = G_VARIANT_TYPE("(as)");
        call.time_limit = kNotifyTimeLimit;
        linux_impl::call_async(m_bus.get(), call, [completion = std::move(completion)](DBusResult<VariantPtr> reply) {
            bool activatable = false;
            if (reply) {
                GVariantIter* names = nullptr;
                const gchar* name = nullptr;
                g_variant_get(reply.value().get(), "(as)", &names);
                while (g_variant_iter_loop(names, "&s", &name))
                    activatable = activatable || g_strcmp0(name, kServerName) == 0;
                g_variant_iter_free(names);
            }
            completion(NotificationSettings { activatable ? authorization_authorized : authorization_denied });
        });
    }

    void flush_settings_waiting()
    {
        auto waiting = std::exchange(m_settings_waiting, {});
        for (auto& completion : waiting)
            answer_settings(std::move(completion));
    }

    void on_server_appeared(const std::string& owner)
    {
        // Ids were handed out, and capabilities told, by the server that
        // owned the name before.
        if (m_server_owner != owner)
            forget_server();
        m_server_owner = owner;
        flush_settings_waiting();
    }

    void on_server_vanished()
    {
        forget_server();
        m_server_owner.clear();
        flush_settings_waiting();
    }

    void forget_server()
    {
        forget_all();
        m_capabilities.reset();
    }

    void forget_all()
    {
        m_server_ids.clear();
        m_identifiers.clear();
    }

    void forget(uint32_t server_id)
    {
        auto it = m_identifiers.find(server_id);
        if (it == m_identifiers.end())
            return;
        auto mapped = m_server_ids.find(it->second);
        if (mapped != m_server_ids.end() && mapped->second == server_id)
            m_server_ids.erase(mapped);
        m_identifiers.erase(it);
    }

    // A signal counts only from the current owner of the server's name:
    // anyone on the bus can send one that looks like it.
    bool from_server(const SignalMessage& message) const
    {
        const auto owner = m_watch.owner();
        return owner && !owner->empty() && message.sender == *owner;
    }

    std::shared_ptr<NotificationCenterDelegate> delegate() const
    {
        std::lock_guard lock(m_delegate_mutex);
        return m_delegate.lock();
    }

    void on_action_invoked(const SignalMessage& message)
    {
        if (!from_server(message) || !g_variant_is_of_type(message.parameters, G_VARIANT_TYPE("(us)")))
            return;
        guint32 server_id = 0;
        const gchar* action = nullptr;
        g_variant_get(message.parameters, "(u&s)", &server_id, &action);
        // The signal goes to every client of the server; only our own ids count.
        auto it = m_identifiers.find(server_id);
        if (it == m_identifiers.end())
            return;
        if (auto listener = delegate())
            listener->did_receive(NotificationResponse { action, it->second }, [] {});
    }

    void on_closed(const SignalMessage& message)
    {
        if (!from_server(message) || !g_variant_is_of_type(message.parameters, G_VARIANT_TYPE("(uu)")))
            return;
        guint32 server_id = 0;
        guint32 reason = 0;
        g_variant_get(message.parameters, "(uu)", &server_id, &reason);
        forget(server_id);
    }

    // Asks the delegate how to present, then shows or skips.
    void present(Post post)
    {
        auto listener = delegate();
        if (!listener) {
            notify(std::move(post), kDefaultPresentation);
            return;
        }
        const NotificationRequest request = post.request;
        auto self = shared_from_this();
        auto pending = std::make_shared<std::optional<Post>>(std::move(post));
        listener->will_present(request, [self, pending](uint32_t options) {
            self->on_center_thread([self, pending, options] {
                if (!*pending)
                    return; // a second call of the completion
                Post post = std::move(**pending);
                pending->reset();
                self->notify(std::move(post), options);
            });
        });
    }

    void notify(Post post, uint32_t options)
    {
        if ((options & kShownOptions) == 0)
            return finish(std::move(post), std::nullopt);
        if (!m_bus)
            return finish(std::move(post),
                m_bus_error ? platform_error_of(*m_bus_error) : PlatformError { "", 0, "no session bus" });
        if (m_capabilities && m_capabilities->owner == m_server_owner)
            return send_notify(std::move(post), options, *m_capabilities);
        m_capabilities.reset();
        m_waiting_for_capabilities.push_back(ReadyPost { std::move(post), options });
        if (!m_capabilities_asked)
            ask_capabilities();
    }

    // Asks whoever owns the name, starting the server if the bus can. The
    // reply says who answered; posts go to that process.
    void ask_capabilities()
    {
        m_capabilities_asked = true;
        MethodCall call;
        call.destination = kServerName;
        call.object_path = kServerPath;
        call.interface = kServerInterface;
        call.method = "GetCapabilities";
        call.reply_type = G_VARIANT_TYPE("(as)");
        call.time_limit = kNotifyTimeLimit;
        call.auto_start = MethodCall::AutoStart::Yes;
        auto self = shared_from_this();
        linux_impl::call_async_with_sender(
            m_bus.get(), call, [self](DBusResult<SenderReply> reply) { self->on_capabilities(std::move(reply)); });
    }

    void on_capabilities(DBusResult<SenderReply> reply)
    {
        m_capabilities_asked = false;
        auto waiting = std::exchange(m_waiting_for_capabilities, {});
        if (!reply) {
            // Not kept: the next post asks again.
            for (auto& ready : waiting)
                finish(std::move(ready.post), platform_error_of(reply.error()));
            return;
        }
        const std::string& sender = reply.value().sender;
        if (!m_server_owner.empty() && sender != m_server_owner) {
            // A former owner answered: ask the present one.
            for (auto& ready : waiting)
                m_waiting_for_capabilities.push_back(std::move(ready));
            return ask_capabilities();
        }
        // A server the bus has just started may answer before the name watch
        // has reported it; it is the owner all the same.
        m_server_owner = sender;
        ServerCapabilities capabilities { sender, false };
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply.value().value.get(), "(as)", &names);
        while (g_variant_iter_loop(names, "&s", &name))
            capabilities.body_markup = capabilities.body_markup || g_strcmp0(name, kBodyMarkup) == 0;
        g_variant_iter_free(names);
        m_capabilities = capabilities;
        for (auto& ready : waiting)
            send_notify(std::move(ready.post), ready.options, capabilities);
    }

    void send_notify(Post post, uint32_t options, const ServerCapabilities& server)
    {
        // Past this point the post is on the bus; a withdrawn one goes no further.
        if (post.request.claim && !post.request.claim->claim_for_sending())
            return finish(std::move(post), withdrawn_error());
        const NotificationRequest& request = post.request;
        auto mapped = m_server_ids.find(request.identifier);
        const guint32 replaces_id = mapped == m_server_ids.end() ? 0 : mapped->second;

        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (request.default_sound && (options & presentation_option_sound))
            g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultSoundName));
        else
            g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        // No desktop-entry hint: no desktop file is installed under the
        // bundle's identifier, and a server looks the hint up as one.
        const std::string label = without_nul(request.default_action_label);
        const gchar* actions[] = { notification_default_action, label.c_str(), nullptr };
        const std::string app_icon = icon_uri(request.icon_path);
        const gchar* app_name = g_get_application_name();
        // The summary is plain text on every server; only the body may be markup.
        const std::string summary = without_nul(request.title);
        const std::string body = body_for(request.body, server.body_markup);

        MethodCall call;
        call.destination = server.owner;
        call.object_path = kServerPath;
        call.interface = kServerInterface;
        call.method = "Notify";
        call.parameters
            = VariantPtr::take(g_variant_new("(susss^asa{sv}i)", app_name ? app_name : m_bundle_identifier.c_str(),
                replaces_id, app_icon.c_str(), summary.c_str(), body.c_str(), actions, &hints, kExpireDefault));
        call.reply_type = G_VARIANT_TYPE("(u)");
        call.time_limit = kNotifyTimeLimit;

        auto self = shared_from_this();
        auto pending = std::make_shared<Post>(std::move(post));
        linux_impl::call_async(
            m_bus.get(), call, [self, pending, replaces_id, owner = server.owner](DBusResult<VariantPtr> reply) {
                if (!reply)
                    return self->finish(std::move(*pending), platform_error_of(reply.error()));
                guint32 server_id = 0;
                g_variant_get(reply.value().get(), "(u)", &server_id);
                // A former owner's id means nothing to the present one.
                if (owner == self->m_server_owner)
                    self->remember(pending->request.identifier, replaces_id, server_id);
                self->finish(std::move(*pending), std::nullopt);
            });
    }

    void remember(const std::string& identifier, guint32 replaced_id, guint32 server_id)
    {
        if (replaced_id != 0 && replaced_id != server_id)
            forget(replaced_id);
        // An id the server now gives to this identifier is no longer another's.
        forget(server_id);
        m_server_ids[identifier] = server_id;
        m_identifiers[server_id] = identifier;
    }

    static PlatformError withdrawn_error() { return PlatformError { "", 0, "withdrawn before it was sent" }; }

    // The post ends here: its completion runs once and goes with it.
    static void complete(Post post, std::optional<PlatformError> error)
    {
        auto completion = std::move(post.completion);
        if (completion)
            completion(std::move(error));
    }

    // Completes one post and starts the next one queued for its identifier,
    // passing over, unsent, those withdrawn while they waited.
    void finish(Post post, std::optional<PlatformError> error)
    {
        const std::string identifier = post.request.identifier;
        complete(std::move(post), std::move(error));
        auto queued = m_queued.find(identifier);
        while (queued != m_queued.end() && !queued->second.empty()) {
            Post next = std::move(queued->second.front());
            queued->second.pop_front();
            if (next.request.claim && next.request.claim->withdrawn()) {
                complete(std::move(next), withdrawn_error());
                continue;
            }
            if (queued->second.empty())
                m_queued.erase(queued);
            return present(std::move(next));
        }
        if (queued != m_queued.end())
            m_queued.erase(queued);
        m_in_flight.erase(identifier);
    }

    const std::string m_bundle_identifier;
    GMainContext* m_context;

    // Center thread only.
    GObjectPtr<GDBusConnection> m_bus;
    std::optional<DBusError> m_bus_error;
    NameWatch m_watch;
    SignalSubscription m_action_invoked;
    SignalSubscription m_closed;
    std::string m_server_owner;
    std::map<std::string, guint32> m_server_ids;
    std::map<guint32, std::string> m_identifiers;
    std::set<std::string> m_in_flight;
    std::map<std::string, std::deque<Post>> m_queued;
    std::vector<std::function<void(NotificationSettings)>> m_settings_waiting;
    std::optional<ServerCapabilities> m_capabilities;
    bool m_capabilities_asked = false;
    std::vector<ReadyPost> m_waiting_for_capabilities;

    mutable std::mutex m_delegate_mutex;
    std::weak_ptr<NotificationCenterDelegate> m_delegate;
};

} // namespace

Result<std::shared_ptr<NotificationCenter>> current_notification_center(const std::string& bundle_identifier)
{
    if (bundle_identifier.empty()
        || !g_utf8_validate(bundle_identifier.data(), static_cast<gssize>(bundle_identifier.size()), nullptr))
        return make_error("invalid bundle identifier");
    // Kept for the life of the process, like the threads they run on.
    static std::mutex mutex;
    static auto* centers = new std::map<std::string, std::shared_ptr<FreedesktopCenter>>();
    std::lock_guard lock(mutex);
    auto& center = (*centers)[bundle_identifier];
    if (!center) {
        center = std::make_shared<FreedesktopCenter>(bundle_identifier);
        center->start();
    }
    return std::shared_ptr<NotificationCenter>(center);
}

} // namespace platform
