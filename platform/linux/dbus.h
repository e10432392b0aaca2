// Small owners over GDBus shared by the desktop services that talk to
// session-bus peers (notification server, tray host, file manager): a GVariant
// owner, D-Bus errors as values, method calls with a time limit, a signal
// subscription and a name watch that end when their owner dies.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/linux/glib_ptr.h"

namespace platform::linux_impl {

// Owns one reference to a GVariant.
class VariantPtr {
public:
    VariantPtr() = default;
    // Takes ownership of a reference the caller holds; a floating reference
    // (a fresh g_variant_new) is sunk first.
    static VariantPtr take(GVariant* value)
    {
        VariantPtr ptr;
        ptr.m_value = value ? g_variant_take_ref(value) : nullptr;
        return ptr;
    }
    // Adds a reference of its own (sinking a floating one).
    static VariantPtr wrap(GVariant* value)
    {
        VariantPtr ptr;
        ptr.m_value = value ? g_variant_ref_sink(value) : nullptr;
        return ptr;
    }
    VariantPtr(const VariantPtr& other)
        : m_value(other.m_value ? g_variant_ref(other.m_value) : nullptr)
    {
    }
    VariantPtr(VariantPtr&& other) noexcept
        : m_value(std::exchange(other.m_value, nullptr))
    {
    }
    VariantPtr& operator=(VariantPtr other) noexcept
    {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~VariantPtr()
    {
        if (m_value)
            g_variant_unref(m_value);
    }
    GVariant* get() const { return m_value; }
    // Hands the reference to the caller (for APIs that consume one).
    GVariant* release() { return std::exchange(m_value, nullptr); }
    explicit operator bool() const { return m_value != nullptr; }

private:
    GVariant* m_value = nullptr;
};

// A failure of the bus, of a call or of its peer, as GIO reported it.
struct DBusError {
    // The GError's domain as its quark string ("g-dbus-error-quark", …).
    std::string domain;
    int code = 0;
    // The GError's message as GIO wrote it (for an error the peer sent,
    // GIO puts "GDBus.Error:<name>: " in front of the peer's text).
    std::string message;
    // The D-Bus error name when the bus or the peer sent one
    // ("org.freedesktop.DBus.Error.ServiceUnknown"), else empty.
    std::string remote_name;

    static DBusError from(const GError* error);
    // The peer's own text: `message` without GIO's remote-error prefix.
    std::string description() const;
    // The call ran out of time (G_IO_ERROR_TIMED_OUT or the bus's NoReply).
    bool timed_out() const;
    // Nobody owns the destination name.
    bool no_such_service() const;
};

// A value or a DBusError; shaped like platform::Result but keeps the error's
// domain and code.
template <typename T> class DBusResult {
public:
    DBusResult(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    DBusResult(DBusError error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }
    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(m_storage); }
    const T& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    const DBusError& error() const { return std::get<1>(m_storage); }

private:
    std::variant<T, DBusError> m_storage;
};

// The session bus: the registered application's own connection when there is
// one, else GIO's shared session connection (made on first use, which
// blocks while it connects). Any thread.
DBusResult<GObjectPtr<GDBusConnection>> session_bus();

// One method call. `parameters` may be empty (no arguments); a floating
// value is sunk by VariantPtr::take.
struct MethodCall {
    std::string destination;
    std::string object_path;
    std::string interface;
    std::string method;
    VariantPtr parameters;
    // The reply's type, checked by GIO; nullptr accepts any reply.
    const GVariantType* reply_type = nullptr;
    // The longest wait for the reply; past it the call fails with a
    // timed-out error.
    std::chrono::milliseconds time_limit { 25'000 };
    // Whether the bus may start an activatable service for a destination
    // nobody owns yet.
    enum class AutoStart { No, Yes } auto_start = AutoStart::No;
};

// Calls and waits for the reply or the time limit, whichever comes first.
// Any thread; it blocks the calling thread only.
DBusResult<VariantPtr> call_sync(GDBusConnection* connection, const MethodCall& call);

// Calls without waiting. `done` runs once, with the reply or the error, in
// the thread-default main context of the calling thread. Any thread.
using CallDone = std::function<void(DBusResult<VariantPtr>)>;
void call_async(GDBusConnection* connection, const MethodCall& call, CallDone done);

// A reply together with the unique name of the peer that sent it: for a
// call to a well-known name, the owner that answered.
struct SenderReply {
    VariantPtr value;
    std::string sender;
};
using SenderCallDone = std::function<void(DBusResult<SenderReply>)>;
// Like call_async, and the reply names its sender. Any thread.
void call_async_with_sender(GDBusConnection* connection, const MethodCall& call, SenderCallDone done);

// A signal as it arrived: who sent it and its arguments.
struct SignalMessage {
    std::string sender;
    std::string object_path;
    std::string interface;
    std::string member;
    GVariant* parameters = nullptr; // borrowed for the handler's duration
};

// A subscription to signals on one connection. The handler runs in the
// thread-default main context of the thread that subscribed. Destroying the
// subscription unsubscribes; after that the handler is never called again,
// though GDBus may free it a little later in that context.
class SignalSubscription {
public:
    using Handler = std::function<void(const SignalMessage&)>;
    struct Match {
        // Empty strings match anything. A `sender` given as a well-known name
        // is only a hint to the bus: check a signal's sender yourself.
        std::string sender;
        std::string interface;
        std::string member;
        std::string object_path;
    };

    SignalSubscription() = default;
    SignalSubscription(GDBusConnection* connection, const Match& match, Handler handler);
    SignalSubscription(SignalSubscription&& other) noexcept;
    SignalSubscription& operator=(SignalSubscription&& other) noexcept;
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;
    ~SignalSubscription();

    explicit operator bool() const { return m_id != 0; }

private:
    struct State;
    void reset();

    GObjectPtr<GDBusConnection> m_connection;
    std::shared_ptr<State> m_state;
    guint m_id = 0;
};

// Watches who owns a bus name. `appeared` gets the owner's unique name,
// `vanished` says nobody owns it (also at the start when nobody does). Both
// run in the thread-default main context of the thread that started the
// watch. Destroying the watch stops it; no callback runs after that.
class NameWatch {
public:
    using Appeared = std::function<void(const std::string& owner)>;
    using Vanished = std::function<void()>;

    NameWatch() = default;
    NameWatch(GDBusConnection* connection, const std::string& name, Appeared appeared, Vanished vanished);
    NameWatch(NameWatch&& other) noexcept;
    NameWatch& operator=(NameWatch&& other) noexcept;
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    ~NameWatch();

    // The unique name of the current owner as last reported, or nothing
    // before the first report and while nobody owns the name. Any thread.
    std::optional<std::string> owner() const;
    // True once the bus has said whether the name is owned. Any thread.
    bool known() const;

    explicit operator bool() const { return m_id != 0; }

private:
    struct State;
    void reset();

    std::shared_ptr<State> m_state;
    guint m_id = 0;
};

} // namespace platform::linux_impl
