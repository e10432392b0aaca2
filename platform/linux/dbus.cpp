/*
 * Thin owners over GDBus: errors become DBusError values, and method calls run synchronously or
 * asynchronously with their time limit clamped to GDBus's int milliseconds. An async call hands a
 * heap PendingCall or PendingSenderCall to GDBus, and the reply callback takes it back and frees
 * it. Signal subscriptions and name watches give GDBus a heap copy of a shared_ptr to their State,
 * which GDBus deletes through `destroy`, so State lives until both sides let go. Each owner's
 * reset clears `live` under the State's mutex before unsubscribing, so any callback that runs
 * afterwards returns without calling the handler.
 */
#include "platform/linux/dbus.h"

#include <mutex>

namespace platform::linux_impl {

namespace {

constexpr const char* kServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
constexpr const char* kNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";
constexpr const char* kTimeout = "org.freedesktop.DBus.Error.Timeout";

// Clamps into GDBus's int range: 25,000 ms passes through, zero or negative becomes 0, and
// 3,000,000,000 ms becomes G_MAXINT.
int timeout_ms(std::chrono::milliseconds limit)
{
    if (limit.count() <= 0)
        return 0;
    if (limit.count() >= G_MAXINT)
        return G_MAXINT;
    return static_cast<int>(limit.count());
}

// An empty field is passed to GDBus as absent rather than as an empty name.
const gchar* or_null(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

GDBusCallFlags flags_of(const MethodCall& call)
{
    // GDBus's default flags let the bus start the destination; AutoStart::No adds NO_AUTO_START.
    return call.auto_start == MethodCall::AutoStart::Yes ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

struct PendingCall {
    CallDone done;
};

void on_call_replied(GObject* source, GAsyncResult* result, gpointer data)
{
    // Reclaims the allocation made in call_async so it is freed on every path; finish still runs
    // when `done` is empty, so the result is consumed.
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (!pending->done)
        return;
    if (reply)
        pending->done(VariantPtr::take(reply));
    else
        pending->done(DBusError::from(error.get()));
}

struct PendingSenderCall {
    SenderCallDone done;
    // An owned copy, because the caller's MethodCall may be gone by the time the reply arrives.
    GVariantType* reply_type = nullptr;
    ~PendingSenderCall()
    {
        if (reply_type)
            g_variant_type_free(reply_type);
    }
};

void on_sender_call_replied(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingSenderCall> pending(static_cast<PendingSenderCall*>(data));
    GErrorPtr error;
    auto reply = GObjectPtr<GDBusMessage>::take(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply)
        return pending->done(DBusError::from(error.get()));
    // An error reply arrives as an ordinary message on this path, so it is turned into a GError
    // here.
    if (g_dbus_message_to_gerror(reply.get(), error.out()))
        return pending->done(DBusError::from(error.get()));
    GVariant* body = g_dbus_message_get_body(reply.get());
    // A reply without a body becomes an empty tuple, so `value` is never null; `wrap` adds a
    // reference because the message keeps its own.
    VariantPtr value = body ? VariantPtr::wrap(body) : VariantPtr::take(g_variant_new_tuple(nullptr, 0));
    // Nothing checks the reply type on this path, so it is checked here: expecting `(s)` and
    // receiving `(u)` fails with INVALID_ARGUMENT.
    if (pending->reply_type && !g_variant_is_of_type(value.get(), pending->reply_type)) {
        DBusError mismatch;
        mismatch.domain = g_quark_to_string(G_IO_ERROR);
        mismatch.code = G_IO_ERROR_INVALID_ARGUMENT;
        mismatch.message = std::string("the reply has type '") + g_variant_get_type_string(value.get()) + "'";
        return pending->done(std::move(mismatch));
    }
    const gchar* sender = g_dbus_message_get_sender(reply.get());
    pending->done(SenderReply { std::move(value), sender ? sender : "" });
}

} // namespace

DBusError DBusError::from(const GError* error)
{
    DBusError result;
    // A missing GError still yields a failure, so callers never receive an error without a domain.
    if (!error) {
        result.domain = g_quark_to_string(G_IO_ERROR);
        result.code = G_IO_ERROR_FAILED;
        result.message = "unknown error";
        return result;
    }
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    result.message = error->message ? error->message : "";
    if (g_dbus_error_is_remote_error(error)) {
        GCharPtr name(g_dbus_error_get_remote_error(error));
        result.remote_name = name.str();
    } else if (error->domain == G_DBUS_ERROR) {
        // Errors GIO maps to its own codes still have a D-Bus name.
        GCharPtr name(g_dbus_error_encode_gerror(error));
        // Only standard bus names are kept. For example, GIO's SERVICE_UNKNOWN code encodes to
        // org.freedesktop.DBus.Error.ServiceUnknown, which no_such_service then recognises.
        if (g_str_has_prefix(name.get(), "org.freedesktop.DBus.Error."))
            result.remote_name = name.str();
    }
    return result;
}

std::string DBusError::description() const
{
    // With remote_name "org.x.Failed" and message "GDBus.Error:org.x.Failed: disk full", this
    // returns "disk full"; without a remote name the message is returned whole.
    const std::string prefix = "GDBus.Error:" + remote_name + ": ";
    if (!remote_name.empty() && message.starts_with(prefix))
        return message.substr(prefix.size());
    return message;
}

bool DBusError::timed_out() const
{
    // Domains are stored as quark strings, so they are compared as strings.
    return (domain == g_quark_to_string(G_IO_ERROR) && code == G_IO_ERROR_TIMED_OUT) || remote_name == kNoReply
        || remote_name == kTimeout;
}

bool DBusError::no_such_service() const
{
    return remote_name == kServiceUnknown || remote_name == kNameHasNoOwner;
}

DBusResult<GObjectPtr<GDBusConnection>> session_bus()
{
    GApplication* application = g_application_get_default();
    // `wrap` adds a reference because the application keeps its own connection; an unregistered or
    // missing application falls back to the shared connection.
    if (application && g_application_get_is_registered(application)) {
        if (GDBusConnection* own = g_application_get_dbus_connection(application))
            return GObjectPtr<GDBusConnection>::wrap(own);
    }
    GErrorPtr error;
    auto connection = GObjectPtr<GDBusConnection>::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection)
        return DBusError::from(error.get());
    return connection;
}

DBusResult<VariantPtr> call_sync(GDBusConnection* connection, const MethodCall& call)
{
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_sync(connection, or_null(call.destination), call.object_path.c_str(),
        call.interface.c_str(), call.method.c_str(), call.parameters.get(), call.reply_type, flags_of(call),
        timeout_ms(call.time_limit), nullptr, error.out());
    if (!reply)
        return DBusError::from(error.get());
    return VariantPtr::take(reply);
}

void call_async(GDBusConnection* connection, const MethodCall& call, CallDone done)
{
    // Ownership of the PendingCall passes to on_call_replied, which frees it.
    g_dbus_connection_call(connection, or_null(call.destination), call.object_path.c_str(), call.interface.c_str(),
        call.method.c_str(), call.parameters.get(), call.reply_type, flags_of(call), timeout_ms(call.time_limit),
        nullptr, on_call_replied, new PendingCall { std::move(done) });
}

void call_async_with_sender(GDBusConnection* connection, const MethodCall& call, SenderCallDone done)
{
    // Unlike call_async, an empty interface is left off the message instead of being passed as an
    // empty string.
    auto message = GObjectPtr<GDBusMessage>::take(g_dbus_message_new_method_call(
        or_null(call.destination), call.object_path.c_str(), or_null(call.interface), call.method.c_str()));
    if (call.parameters)
        g_dbus_message_set_body(message.get(), call.parameters.get());
    if (call.auto_start == MethodCall::AutoStart::No)
        g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    // Ownership passes to on_sender_call_replied.
    auto* pending = new PendingSenderCall { std::move(done), nullptr };
    if (call.reply_type)
        pending->reply_type = g_variant_type_copy(call.reply_type);
    // Passing null for the serial out-parameter means the serial GDBus assigns is not reported
    // back.
    g_dbus_connection_send_message_with_reply(connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
        timeout_ms(call.time_limit), nullptr, nullptr, on_sender_call_replied, pending);
}

// ---- Signal subscriptions ----

// Shared by the subscription and GDBus's closure: the handler stays callable
// until the subscription says otherwise, even if GDBus still has a signal
// queued for it.
struct SignalSubscription::State {
    // Recursive so a handler can end its own subscription: reset then locks again on the same
    // thread without deadlocking.
    std::recursive_mutex mutex;
    Handler handler;
    bool live = true;

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* object_path, const gchar* interface_name,
        const gchar* signal_name, GVariant* parameters, gpointer data)
    {
        // `data` is the heap shared_ptr given to subscribe, so State outlives the subscription
        // object for as long as GDBus holds it.
        auto* state = static_cast<std::shared_ptr<State>*>(data)->get();
        std::lock_guard lock(state->mutex);
        if (!state->live || !state->handler)
            return;
        SignalMessage message { sender ? sender : "", object_path ? object_path : "",
            interface_name ? interface_name : "", signal_name ? signal_name : "", parameters };
        state->handler(message);
    }

    // GDBus calls this once it drops the subscription, possibly after unsubscribe returns; it
    // releases GDBus's share of State.
    static void destroy(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

SignalSubscription::SignalSubscription(GDBusConnection* connection, const Match& match, Handler handler)
    : m_connection(GObjectPtr<GDBusConnection>::wrap(connection))
    , m_state(std::make_shared<State>())
{
    // The handler is stored before subscribing, so a signal that arrives immediately finds it.
    m_state->handler = std::move(handler);
    m_id = g_dbus_connection_signal_subscribe(connection, or_null(match.sender), or_null(match.interface),
        or_null(match.member), or_null(match.object_path), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, State::on_signal,
        new std::shared_ptr<State>(m_state), State::destroy);
}

SignalSubscription::SignalSubscription(SignalSubscription&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

SignalSubscription& SignalSubscription::operator=(SignalSubscription&& other) noexcept
{
    if (this != &other) {
        // Ends this object's own subscription before taking over the other's.
        reset();
        m_connection = std::move(other.m_connection);
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

SignalSubscription::~SignalSubscription()
{
    reset();
}

void SignalSubscription::reset()
{
    if (m_state) {
        // Waits for a handler running on another thread; a handler that ends
        // its own subscription holds the lock already.
        std::lock_guard lock(m_state->mutex);
        m_state->live = false;
    }
    // The connection is kept because unsubscribing needs the connection that the id belongs to.
    if (m_id && m_connection)
        g_dbus_connection_signal_unsubscribe(m_connection.get(), m_id);
    m_id = 0;
    // Drops this owner's share; State is freed once GDBus's destroy has also run.
    m_state.reset();
    m_connection = {};
}

// ---- Name watches ----

struct NameWatch::State {
    // Mutable so the const owner() and known() can lock.
    mutable std::recursive_mutex mutex;
    Appeared appeared;
    Vanished vanished;
    std::optional<std::string> owner;
    bool known = false;
    bool live = true;

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data)
    {
        auto* state = static_cast<std::shared_ptr<State>*>(data)->get();
        std::lock_guard lock(state->mutex);
        if (!state->live)
            return;
        // A null owner is stored as an empty string, which still counts as owned.
        state->owner = owner ? owner : "";
        state->known = true;
        if (state->appeared)
            state->appeared(*state->owner);
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer data)
    {
        auto* state = static_cast<std::shared_ptr<State>*>(data)->get();
        std::lock_guard lock(state->mutex);
        if (!state->live)
            return;
        state->owner.reset();
        // Either answer, owned or not, marks the state as known.
        state->known = true;
        if (state->vanished)
            state->vanished();
    }

    static void destroy(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

NameWatch::NameWatch(GDBusConnection* connection, const std::string& name, Appeared appeared, Vanished vanished)
    : m_state(std::make_shared<State>())
{
    m_state->appeared = std::move(appeared);
    m_state->vanished = std::move(vanished);
    // As with SignalSubscription, GDBus owns the heap shared_ptr copy and frees it through
    // `destroy`.
    m_id = g_bus_watch_name_on_connection(connection, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, State::on_appeared,
        State::on_vanished, new std::shared_ptr<State>(m_state), State::destroy);
}

NameWatch::NameWatch(NameWatch&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

NameWatch& NameWatch::operator=(NameWatch&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

NameWatch::~NameWatch()
{
    reset();
}

void NameWatch::reset()
{
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        m_state->live = false;
    }
    // The moved-from or default-constructed watch has id 0 and nothing to unwatch.
    if (m_id)
        g_bus_unwatch_name(m_id);
    m_id = 0;
    m_state.reset();
}

std::optional<std::string> NameWatch::owner() const
{
    // A default-constructed or moved-from watch reports no owner.
    if (!m_state)
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return m_state->owner;
}

bool NameWatch::known() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->known;
}

} // namespace platform::linux_impl
