// The D-Bus layer against a private session bus with dbusmock peers.
#include "platform/linux/dbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/dbus_session.h"

using platform::linux_impl::call_async;
using platform::linux_impl::call_sync;
using platform::linux_impl::DBusError;
using platform::linux_impl::DBusResult;
using platform::linux_impl::MethodCall;
using platform::linux_impl::NameWatch;
using platform::linux_impl::session_bus;
using platform::linux_impl::SignalMessage;
using platform::linux_impl::SignalSubscription;
using platform::linux_impl::VariantPtr;
using test_support::DBusMock;
using test_support::PrivateSessionBus;
using test_support::run_loop_until;

namespace {

// The peer claims this well-known name. Calls are sent to it, and NameWatch follows its owner.
constexpr const char* kMockName = "org.example.Peer";
constexpr const char* kMockPath = "/org/example/Peer";
constexpr const char* kMockInterface = "org.example.Peer";

// take adopts a floating GVariant by sinking it, while wrap adds a reference of its own. Copies
// share the same GVariant, and each copy drops only the reference it holds.
TEST(VariantPtr, TakeSinksAFloatingValueAndWrapAddsAReference)
{
    GVariant* floating = g_variant_new_string("x");
    ASSERT_TRUE(g_variant_is_floating(floating));
    VariantPtr owner = VariantPtr::take(floating);
    EXPECT_FALSE(g_variant_is_floating(owner.get()));
    {
        VariantPtr second = VariantPtr::wrap(owner.get());
        VariantPtr copy = second;
        EXPECT_EQ(copy.get(), owner.get());
    }
    // Still alive: the copies gave back only their own references.
    EXPECT_STREQ(g_variant_get_string(owner.get(), nullptr), "x");
    // release hands the pointer back and leaves owner empty, so the caller now owns that reference
    // and must unref it, as the next lines do.
    GVariant* released = owner.release();
    EXPECT_FALSE(owner);
    g_variant_unref(released);
}

// from keeps the domain as its quark string, the code, and the remote error name. description
// strips the GDBus.Error:name: prefix to leave only the peer's text. timed_out matches
// G_IO_ERROR_TIMED_OUT, and no_such_service matches G_DBUS_ERROR_SERVICE_UNKNOWN.
TEST(DBusErrorFrom, KeepsDomainCodeAndThePeersOwnText)
{
    GError* remote = g_dbus_error_new_for_dbus_error("org.example.Error.Refused", "not today");
    DBusError error = DBusError::from(remote);
    // The GError is freed right after from returns, so the checks below only pass if DBusError
    // holds its own copies of the strings.
    g_error_free(remote);
    EXPECT_EQ(error.domain, "g-io-error-quark");
    EXPECT_EQ(error.code, G_IO_ERROR_DBUS_ERROR);
    EXPECT_EQ(error.remote_name, "org.example.Error.Refused");
    EXPECT_EQ(error.message, "GDBus.Error:org.example.Error.Refused: not today");
    EXPECT_EQ(error.description(), "not today");
    EXPECT_FALSE(error.timed_out());
    EXPECT_FALSE(error.no_such_service());

    GError* timeout = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached");
    error = DBusError::from(timeout);
    g_error_free(timeout);
    EXPECT_TRUE(error.timed_out());
    EXPECT_EQ(error.message, "Timeout was reached");

    GError* unknown = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "no such name");
    error = DBusError::from(unknown);
    g_error_free(unknown);
    EXPECT_EQ(error.domain, "g-dbus-error-quark");
    EXPECT_TRUE(error.no_such_service());

    // Even with no GError, the result still carries a non-empty message.
    error = DBusError::from(nullptr);
    EXPECT_FALSE(error.message.empty());
}

// A single private session bus is started for the whole suite and shared through s_bus. Each test
// constructs its own DBusMock on it, which relies on SetUpTestSuite running before any fixture
// object is built.
class DBusLayer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bus = new PrivateSessionBus();
        const std::string failure = s_bus->start();
        // start returns an empty string on success and the failure text otherwise.
        ASSERT_EQ(failure, "");
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }

    // Claims the name and adds three methods whose bodies are Python run by dbusmock. Echo returns
    // its string, Slow sleeps for 3 s, and Fail raises a named D-Bus error. Tests that skip this
    // call find the name unowned.
    void start_peer()
    {
        ASSERT_EQ(m_mock.start(kMockName, kMockPath, kMockInterface), "");
        ASSERT_TRUE(m_mock.add_method("", "Echo", "s", "s", "ret = args[0]"));
        ASSERT_TRUE(m_mock.add_method("", "Slow", "", "", "import time; time.sleep(3)"));
        ASSERT_TRUE(m_mock.add_method(
            "", "Fail", "", "", "raise dbus.exceptions.DBusException('refused', name='org.example.Error.Refused')"));
    }

    // parameters is usually a floating value fresh from g_variant_new, which take sinks so that
    // the call owns it.
    static MethodCall peer_call(const char* method, GVariant* parameters = nullptr)
    {
        MethodCall call;
        call.destination = kMockName;
        call.object_path = kMockPath;
        call.interface = kMockInterface;
        call.method = method;
        call.parameters = VariantPtr::take(parameters);
        return call;
    }

    static inline PrivateSessionBus* s_bus = nullptr;
    DBusMock m_mock { *s_bus };
};

TEST_F(DBusLayer, SessionBusIsTheSharedConnectionWithoutAnApplication)
{
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    // The pointer comparison shows session_bus hands back the private bus's connection, not a
    // separate one.
    EXPECT_EQ(bus.value().get(), s_bus->connection());
}

TEST_F(DBusLayer, CallSyncAnswersTheReplyOrTheErrorAsAValue)
{
    start_peer();
    auto bus = session_bus();
    ASSERT_TRUE(bus);

    // Non-ASCII text and embedded quotes check that the string survives the round trip unchanged.
    auto echoed = call_sync(bus.value().get(), peer_call("Echo", g_variant_new("(s)", "안녕 \"x\"")));
    ASSERT_TRUE(echoed) << echoed.error().message;
    const gchar* text = nullptr;
    g_variant_get(echoed.value().get(), "(&s)", &text);
    EXPECT_STREQ(text, "안녕 \"x\"");

    auto failed = call_sync(bus.value().get(), peer_call("Fail"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().remote_name, "org.example.Error.Refused");
    EXPECT_EQ(failed.error().description(), "refused");

    // Echo replies with (s), but the reply type asked for is (u). The mismatch comes back as
    // G_IO_ERROR_INVALID_ARGUMENT in the error value, not as a reply.
    MethodCall wrong_type = peer_call("Echo", g_variant_new("(s)", "x"));
    wrong_type.reply_type = G_VARIANT_TYPE("(u)");
    auto mistyped = call_sync(bus.value().get(), wrong_type);
    ASSERT_FALSE(mistyped);
    EXPECT_EQ(mistyped.error().domain, "g-io-error-quark");
    EXPECT_EQ(mistyped.error().code, G_IO_ERROR_INVALID_ARGUMENT);
}

// No peer is started here, so the bus itself answers that nobody owns the name.
TEST_F(DBusLayer, CallSyncToANameNobodyOwnsSaysSo)
{
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    auto missing = call_sync(bus.value().get(), peer_call("Echo", g_variant_new("(s)", "x")));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().no_such_service()) << missing.error().remote_name;
}

// The 200 ms limit is far below Slow's 3 s sleep. Finishing in under 2 s shows the limit ended the
// wait, not the peer.
TEST_F(DBusLayer, CallSyncGivesUpAtItsTimeLimit)
{
    start_peer();
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    MethodCall slow = peer_call("Slow");
    slow.time_limit = std::chrono::milliseconds(200);
    const auto started = std::chrono::steady_clock::now();
    auto result = call_sync(bus.value().get(), slow);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out()) << result.error().message;
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(DBusLayer, CallAsyncRepliesInTheCallersOwnContext)
{
    start_peer();
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    std::atomic<bool> replied_on_caller { false };
    std::atomic<bool> done { false };
    std::string echoed;
    // The thread pushes its own main context as thread-default before calling call_async. The
    // reply must arrive there, running only while run_loop_until iterates that context, and not on
    // the main thread.
    std::thread caller([&] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        const auto self = std::this_thread::get_id();
        call_async(
            bus.value().get(), peer_call("Echo", g_variant_new("(s)", "async")), [&](DBusResult<VariantPtr> reply) {
                replied_on_caller = std::this_thread::get_id() == self;
                if (reply) {
                    const gchar* text = nullptr;
                    g_variant_get(reply.value().get(), "(&s)", &text);
                    echoed = text;
                }
                done = true;
            });
        run_loop_until([&] { return done.load(); }, context);
        // The context is popped and unreferenced only after the reply has run, because the
        // callback is dispatched from it.
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    caller.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(replied_on_caller);
    EXPECT_EQ(echoed, "async");
}

// The peer is unowned, so the call fails. After the first callback, drain_loop dispatches whatever
// is still pending, so a second report would show up in the count.
TEST_F(DBusLayer, CallAsyncReportsAnErrorOnce)
{
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    int calls = 0;
    bool no_service = false;
    call_async(bus.value().get(), peer_call("Echo", g_variant_new("(s)", "x")), [&](DBusResult<VariantPtr> reply) {
        ++calls;
        no_service = !reply && reply.error().no_such_service();
    });
    ASSERT_TRUE(run_loop_until([&] { return calls > 0; }));
    test_support::drain_loop();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(no_service);
}

// Builds an array of variants with one string in it, the form emit_signal takes for the signal's
// single s argument.
GVariant* one_string(const char* text)
{
    GVariant* items[] = { g_variant_new_variant(g_variant_new_string(text)) };
    return g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 1);
}

TEST_F(DBusLayer, ASubscriptionHearsSignalsUntilItDies)
{
    start_peer();
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    std::vector<std::pair<std::string, std::string>> heard;
    auto subscription = std::make_unique<SignalSubscription>(bus.value().get(),
        SignalSubscription::Match { "", kMockInterface, "Said", kMockPath }, [&](const SignalMessage& message) {
            const gchar* text = nullptr;
            g_variant_get(message.parameters, "(&s)", &text);
            heard.emplace_back(message.sender, text);
        });
    ASSERT_TRUE(*subscription);
    ASSERT_TRUE(m_mock.emit_signal(kMockInterface, "Said", "s", one_string("first")));
    ASSERT_TRUE(run_loop_until([&] { return !heard.empty(); }));
    // The sender is the peer's unique connection name, not the well-known name it owns.
    EXPECT_EQ(heard[0].first, s_bus->name_owner(kMockName));
    EXPECT_EQ(heard[0].second, "first");

    // Destroying the subscription must stop delivery, so the second signal has to reach nobody.
    subscription.reset();
    ASSERT_TRUE(m_mock.emit_signal(kMockInterface, "Said", "s", one_string("second")));
    // A later signal that is heard shows the earlier one was dispatched.
    bool later = false;
    SignalSubscription witness(bus.value().get(), SignalSubscription::Match { "", kMockInterface, "Said", kMockPath },
        [&](const SignalMessage&) { later = true; });
    ASSERT_TRUE(m_mock.emit_signal(kMockInterface, "Said", "s", one_string("third")));
    ASSERT_TRUE(run_loop_until([&] { return later; }));
    EXPECT_EQ(heard.size(), 1u);
}

// The handler resets the unique_ptr that owns its own subscription while it is running. Two
// signals are queued, and only the first may reach the handler.
TEST_F(DBusLayer, AHandlerMayEndItsOwnSubscription)
{
    start_peer();
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    int calls = 0;
    std::unique_ptr<SignalSubscription> subscription;
    subscription = std::make_unique<SignalSubscription>(
        bus.value().get(), SignalSubscription::Match { "", kMockInterface, "Said", "" }, [&](const SignalMessage&) {
            ++calls;
            subscription.reset();
        });
    ASSERT_TRUE(m_mock.emit_signal(kMockInterface, "Said", "s", one_string("a")));
    ASSERT_TRUE(m_mock.emit_signal(kMockInterface, "Said", "s", one_string("b")));
    ASSERT_TRUE(run_loop_until([&] { return calls > 0; }));
    // ping and drain_loop give the second signal time to be dispatched before the count is
    // checked.
    m_mock.ping();
    test_support::drain_loop();
    EXPECT_EQ(calls, 1);
}

TEST_F(DBusLayer, ANameWatchFollowsTheOwner)
{
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    std::vector<std::string> events;
    // The watch first reports the current state. With no peer running, that is one vanished, and
    // known() turns true. Starting the peer then adds appeared with its unique name, and stopping
    // it adds vanished again.
    NameWatch watch(
        bus.value().get(), kMockName, [&](const std::string& owner) { events.push_back("appeared " + owner); },
        [&] { events.push_back("vanished"); });
    ASSERT_TRUE(run_loop_until([&] { return watch.known(); }));
    EXPECT_EQ(events, std::vector<std::string> { "vanished" });
    EXPECT_FALSE(watch.owner());

    start_peer();
    ASSERT_TRUE(run_loop_until([&] { return events.size() == 2; }));
    const std::string owner = s_bus->name_owner(kMockName);
    EXPECT_EQ(events[1], "appeared " + owner);
    // Readable from another thread.
    std::optional<std::string> seen;
    // owner() is read from another thread here, so it must not depend on the main loop's thread.
    std::thread([&] { seen = watch.owner(); }).join();
    EXPECT_EQ(seen, owner);

    m_mock.stop();
    ASSERT_TRUE(run_loop_until([&] { return events.size() == 3; }));
    EXPECT_EQ(events[2], "vanished");
    EXPECT_FALSE(watch.owner());
}

TEST_F(DBusLayer, ADeadNameWatchCallsNothing)
{
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    int calls = 0;
    {
        // The watch is destroyed before the peer starts. No callback may run afterwards, even for
        // events the bus delivers later.
        NameWatch watch(
            bus.value().get(), kMockName, [&](const std::string&) { ++calls; }, [&] { ++calls; });
    }
    start_peer();
    m_mock.ping();
    test_support::drain_loop();
    EXPECT_EQ(calls, 0);
}

} // namespace
