// The notification center over org.freedesktop.Notifications, against
// python3-dbusmock's notification daemon on a private session bus.
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/dbus.h"
#include "platform/linux/glib_ptr.h"
#include "tests/support/dbus_session.h"

using namespace std::chrono_literals;
using platform::NotificationRequest;
using platform::NotificationResponse;
using platform::PlatformError;
using platform::linux_impl::GErrorPtr;
using platform::linux_impl::GObjectPtr;
using platform::linux_impl::VariantPtr;
using test_support::DBusMock;
using test_support::PrivateSessionBus;
using test_support::RecordedCall;

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// A request with the given texts and every other field left as it starts.
platform::NotificationRequest request_of(std::string identifier, std::string title, std::string body)
{
    platform::NotificationRequest request;
    request.identifier = std::move(identifier);
    request.title = std::move(title);
    request.body = std::move(body);
    return request;
}

// Waits for a completion that runs on the center's thread.
template <typename T> std::optional<T> wait_for(std::future<T>& future)
{
    if (future.wait_for(30s) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

class Recorder : public platform::NotificationCenterDelegate {
public:
    uint32_t options = platform::presentation_option_banner | platform::presentation_option_list
        | platform::presentation_option_sound;

    void will_present(const NotificationRequest&, std::function<void(uint32_t)> completion) override
    {
        completion(options);
    }
    void did_receive(const NotificationResponse& response, std::function<void()> completion) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_responses.push_back(response);
            m_on_caller_thread = m_on_caller_thread || std::this_thread::get_id() == m_test_thread;
        }
        completion();
    }
    std::vector<NotificationResponse> responses()
    {
        std::lock_guard lock(m_mutex);
        return m_responses;
    }
    bool ran_on_test_thread()
    {
        std::lock_guard lock(m_mutex);
        return m_on_caller_thread;
    }

private:
    std::mutex m_mutex;
    std::vector<NotificationResponse> m_responses;
    bool m_on_caller_thread = false;
    std::thread::id m_test_thread = std::this_thread::get_id();
};

class LinuxNotificationCenter : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bus = new PrivateSessionBus();
        ASSERT_EQ(s_bus->start(), "");
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(m_daemon.start_template("notification_daemon", kName, kPath), "");
        // Each test has a center of its own: centers live as long as the process.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_identifier = std::string("test.notifications.") + info->name();
        auto center = platform::current_notification_center(m_identifier);
        ASSERT_TRUE(center) << center.error();
        m_center = center.value();
    }

    std::optional<PlatformError> post(const std::string& identifier, const std::string& title = "t",
        const std::string& body = "b", bool* completed = nullptr)
    {
        std::promise<std::optional<PlatformError>> done;
        auto future = done.get_future();
        m_center->add(request_of(identifier, title, body),
            [&done](std::optional<PlatformError> error) { done.set_value(std::move(error)); });
        auto result = wait_for(future);
        if (completed)
            *completed = result.has_value();
        EXPECT_TRUE(result.has_value()) << "no completion";
        return result.value_or(PlatformError { "test", 0, "no completion" });
    }

    int64_t read_status()
    {
        std::promise<int64_t> done;
        auto future = done.get_future();
        m_center->notification_settings(
            [&done](platform::NotificationSettings settings) { done.set_value(settings.authorization_status); });
        return wait_for(future).value_or(-100);
    }

    std::vector<RecordedCall> notify_calls() { return m_daemon.method_calls("Notify"); }

    // The daemon again, with the capabilities it lists (empty: its default).
    void restart_daemon(const std::string& capabilities)
    {
        m_daemon.stop();
        ASSERT_TRUE(s_bus->wait_for_name(kName, false));
        const std::string parameters
            = capabilities.empty() ? std::string() : "{\"capabilities\": \"" + capabilities + "\"}";
        ASSERT_EQ(m_daemon.start_template("notification_daemon", kName, kPath, parameters), "");
        // The center has seen the new owner once its reading says so.
        ASSERT_TRUE(test_support::run_loop_until([&] { return read_status() == platform::authorization_authorized; }));
    }

    void emit_from_server(const char* member, GVariant* first, GVariant* second)
    {
        GVariant* items[] = { g_variant_new_variant(first), g_variant_new_variant(second) };
        ASSERT_TRUE(m_daemon.emit_signal(kInterface, member, member == std::string("ActionInvoked") ? "us" : "uu",
            g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2)));
    }

    // The same signal from another peer on the bus, which does not own the
    // server's name: once to everyone and once to our connection alone, as a
    // hostile peer may send it. Returns once both copies have reached this
    // process's connection, so the center has them queued too.
    void emit_from_impostor(const char* member, GVariant* parameters)
    {
        const auto owned = VariantPtr::take(g_variant_ref_sink(parameters));
        GErrorPtr error;
        const auto impostor
            = GObjectPtr<GDBusConnection>::take(g_dbus_connection_new_for_address_sync(s_bus->address().c_str(),
                static_cast<GDBusConnectionFlags>(
                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, error.out()));
        ASSERT_TRUE(impostor) << error.message();
        const std::string impostor_name = g_dbus_connection_get_unique_name(impostor.get());
        ASSERT_NE(impostor_name, s_bus->name_owner(kName));

        size_t arrived = 0;
        platform::linux_impl::SignalSubscription watch(s_bus->connection(),
            { impostor_name, kInterface, member, kPath },
            [&arrived](const platform::linux_impl::SignalMessage&) { ++arrived; });
        // The watch's match rule is in place at the bus once a call made
        // after it has been answered.
        ASSERT_TRUE(s_bus->name_has_owner(impostor_name));

        const std::string ours = g_dbus_connection_get_unique_name(s_bus->connection());
        for (const char* destination : { static_cast<const char*>(nullptr), ours.c_str() })
            ASSERT_TRUE(g_dbus_connection_emit_signal(
                impostor.get(), destination, kPath, kInterface, member, owned.get(), error.out()))
                << error.message();
        ASSERT_TRUE(g_dbus_connection_flush_sync(impostor.get(), nullptr, error.out())) << error.message();
        ASSERT_TRUE(test_support::run_loop_until([&] { return arrived == 2; }))
            << "the impostor's signals did not reach this connection";
    }

    // Waits until the center has handled every signal that reached this
    // process before the call. The test and the center share the process's
    // session connection, so the server's answer to the ping arrives after
    // those signals, and GDBus queues a signal's handler in the center's
    // context as the signal arrives; the status read, queued there
    // afterwards, completes after them.
    void settle()
    {
        ASSERT_TRUE(m_daemon.ping());
        read_status();
    }

    static inline PrivateSessionBus* s_bus = nullptr;
    DBusMock m_daemon { *s_bus };
    std::string m_identifier;
    std::shared_ptr<platform::NotificationCenter> m_center;
};

std::string hint_string(const RecordedCall& call, const char* key)
{
    GVariant* value = g_variant_lookup_value(call.args.at(6), key, nullptr);
    if (!value)
        return "<absent>";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                          : g_variant_print(value, TRUE);
    g_variant_unref(value);
    return text;
}

std::vector<std::string> actions_of(const RecordedCall& call)
{
    std::vector<std::string> actions;
    gsize count = 0;
    const gchar** items = g_variant_get_strv(call.args.at(5), &count);
    for (gsize i = 0; i < count; ++i)
        actions.emplace_back(items[i]);
    g_free(items);
    return actions;
}

TEST_F(LinuxNotificationCenter, NotifySendsTheFields)
{
    EXPECT_EQ(post("room-1", "제목 \"quoted\"", "본문 <b>x</b>"), std::nullopt);
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    const RecordedCall& call = calls[0];
    ASSERT_EQ(call.args.size(), 8u);
    EXPECT_EQ(call.uint_arg(1), 0u);
    EXPECT_EQ(call.string_arg(2), "");
    EXPECT_EQ(call.string_arg(3), "제목 \"quoted\"");
    // The template's server reads the body as markup.
    EXPECT_EQ(call.string_arg(4), "본문 &lt;b&gt;x&lt;/b&gt;");
    EXPECT_EQ(actions_of(call), (std::vector<std::string> { "default", "" }));
    EXPECT_EQ(g_variant_n_children(call.args[6]), 1u);
    EXPECT_EQ(hint_string(call, "sound-name"), "message-new-instant");
    // No desktop file is installed under the identifier: no hint names one.
    EXPECT_EQ(hint_string(call, "desktop-entry"), "<absent>");
    EXPECT_EQ(g_variant_get_int32(call.args[7]), -1);
}

// The default action's label and the icon reach the server: the label as
// the text of the "default" action, the icon as a file:// URI in app_icon.
// A path that is not absolute names no file the server could find.
TEST_F(LinuxNotificationCenter, TheDefaultActionsLabelAndTheIconReachTheServer)
{
    struct Case {
        std::string label;
        std::string icon_path;
        std::string app_icon;
    };
    const Case cases[] = {
        { "대화 열기", "/opt/Quillaberg.app/Contents/Resources/icons/128x128.png",
            "file:///opt/Quillaberg.app/Contents/Resources/icons/128x128.png" },
        { "Open", "/home/a b/앱#1%.png", "file:///home/a%20b/%EC%95%B1%231%25.png" },
        { "", "icons/128x128.png", "" },
        { std::string("a\0b", 3), "", "" },
    };
    for (const Case& c : cases) {
        std::promise<std::optional<PlatformError>> done;
        auto future = done.get_future();
        auto request = request_of("room-1", "t", "b");
        request.default_action_label = c.label;
        request.icon_path = c.icon_path;
        m_center->add(request, [&done](std::optional<PlatformError> error) { done.set_value(std::move(error)); });
        const auto posted = wait_for(future);
        ASSERT_TRUE(posted.has_value() && !posted->has_value()) << c.icon_path;
        const RecordedCall call = notify_calls().back();
        const std::string label = c.label.find('\0') == std::string::npos ? c.label : "ab";
        EXPECT_EQ(actions_of(call), (std::vector<std::string> { "default", label })) << c.icon_path;
        EXPECT_EQ(call.string_arg(2), c.app_icon) << c.icon_path;
        EXPECT_EQ(hint_string(call, "desktop-entry"), "<absent>");
        EXPECT_EQ(hint_string(call, "image-path"), "<absent>");
    }
}

// The page's text is what the server shows: escaped for a server that reads
// the body as markup, unchanged for one that does not. The summary is never
// markup. NUL characters, which D-Bus strings cannot carry, are left out.
TEST_F(LinuxNotificationCenter, TheBodyIsEscapedExactlyForMarkupServers)
{
    const std::string title = std::string("a\0b <i>&amp;</i>", 16);
    const std::string body = std::string("Meet at <b>5</b> & 5 &lt; 6 &#x202E;txt.exe \"'\0end", 50);
    const struct {
        const char* capabilities;
        const char* body;
    } cases[] = {
        { "", "Meet at &lt;b&gt;5&lt;/b&gt; &amp; 5 &amp;lt; 6 &amp;#x202E;txt.exe &quot;&apos;end" },
        { "body body-markup", "Meet at &lt;b&gt;5&lt;/b&gt; &amp; 5 &amp;lt; 6 &amp;#x202E;txt.exe &quot;&apos;end" },
        { "body actions", "Meet at <b>5</b> & 5 &lt; 6 &#x202E;txt.exe \"'end" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("capabilities: ") + c.capabilities);
        restart_daemon(c.capabilities);
        EXPECT_EQ(post("room-1", title, body), std::nullopt);
        auto calls = notify_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].string_arg(3), "ab <i>&amp;</i>");
        EXPECT_EQ(calls[0].string_arg(4), c.body);
    }
}

TEST_F(LinuxNotificationCenter, CapabilitiesAreAskedOncePerOwner)
{
    EXPECT_EQ(post("room-1"), std::nullopt);
    EXPECT_EQ(post("room-2"), std::nullopt);
    EXPECT_EQ(post("room-1"), std::nullopt);
    EXPECT_EQ(m_daemon.method_calls("GetCapabilities").size(), 1u);
    // A new owner is asked again, and its answer counts.
    restart_daemon("body");
    EXPECT_EQ(post("room-1", "t", "<b>"), std::nullopt);
    EXPECT_EQ(post("room-1", "t", "<b>"), std::nullopt);
    EXPECT_EQ(m_daemon.method_calls("GetCapabilities").size(), 1u);
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].string_arg(4), "<b>");
}

// The name changes owner while a Notify is in flight: the former owner's late
// id is not taken for one of the new owner's, so neither a click on the new
// owner's notification with that id nor the next post's replacement is ours.
TEST_F(LinuxNotificationCenter, AFormerOwnersLateReplyIsDropped)
{
    auto recorder = std::make_shared<Recorder>();
    m_center->set_delegate(recorder);
    test_support::ScratchDir scratch;
    const std::filesystem::path arrived = scratch.path() / "notify-arrived";
    ASSERT_TRUE(m_daemon.add_method(kInterface, "Notify", "susssasa{sv}i", "u",
        "import time\nopen('" + arrived.string() + "', 'w').close()\ntime.sleep(6)\nret = 41"));
    const std::string first_owner = s_bus->name_owner(kName);

    std::promise<std::optional<PlatformError>> done;
    auto future = done.get_future();
    m_center->add(request_of("room-1", "t", "b"),
        [&done](std::optional<PlatformError> error) { done.set_value(std::move(error)); });
    ASSERT_TRUE(test_support::run_loop_until([&] { return std::filesystem::exists(arrived); }));

    // A second server takes the name while the first one is still busy.
    DBusMock second(*s_bus);
    ASSERT_EQ(second.start_template("notification_daemon", kName, kPath), "");
    ASSERT_TRUE(test_support::run_loop_until([&] {
        const std::string owner = s_bus->name_owner(kName);
        return !owner.empty() && owner != first_owner;
    }));
    ASSERT_EQ(future.wait_for(0s), std::future_status::timeout) << "the first server answered before it lost the name";
    // The first server's late reply still arrives and the post succeeds.
    auto late = wait_for(future);
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, std::nullopt);

    // Another application's notification 41 at the new server is clicked.
    GVariant* items[]
        = { g_variant_new_variant(g_variant_new_uint32(41)), g_variant_new_variant(g_variant_new_string("default")) };
    ASSERT_TRUE(
        second.emit_signal(kInterface, "ActionInvoked", "us", g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2)));
    // A post after the signal completes after the center has handled it.
    EXPECT_EQ(post("room-1"), std::nullopt);
    EXPECT_TRUE(recorder->responses().empty());
    auto calls = second.method_calls("Notify");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uint_arg(1), 0u) << "the new server's notification 41 is not ours to replace";
    m_center->set_delegate({});
}

TEST_F(LinuxNotificationCenter, TheSameIdentifierReplacesAndOthersStandBeside)
{
    EXPECT_EQ(post("room-1"), std::nullopt);
    EXPECT_EQ(post("room-1"), std::nullopt);
    EXPECT_EQ(post("room-2"), std::nullopt);
    EXPECT_EQ(post("room-1"), std::nullopt);
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].uint_arg(1), 0u);
    EXPECT_EQ(calls[1].uint_arg(1), 1u);
    EXPECT_EQ(calls[2].uint_arg(1), 0u);
    EXPECT_EQ(calls[3].uint_arg(1), 1u);
}

TEST_F(LinuxNotificationCenter, PostsOfOneIdentifierAtOnceStillReplace)
{
    std::vector<std::promise<std::optional<PlatformError>>> done(5);
    for (auto& promise : done)
        m_center->add(request_of("burst", "t", "b"),
            [&promise](std::optional<PlatformError> error) { promise.set_value(error); });
    for (auto& promise : done) {
        auto future = promise.get_future();
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    }
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].uint_arg(1), 0u);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].uint_arg(1), 1u) << i;
}

// Posts wait in the center while an earlier one of their identifier is on
// its way (here: while the stopped server has not told its capabilities).
// Those withdrawn meanwhile are never sent, and the next one that is sent
// replaces nothing of theirs.
TEST_F(LinuxNotificationCenter, AWithdrawnPostIsNeverSent)
{
    const auto server = static_cast<pid_t>(m_daemon.pid());
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume { server };

    std::vector<std::promise<std::optional<PlatformError>>> done(3);
    std::vector<std::shared_ptr<platform::PostClaim>> claims;
    for (size_t i = 0; i < done.size(); ++i) {
        auto request = request_of("room-1", "t" + std::to_string(i), "b");
        request.claim = claims.emplace_back(std::make_shared<platform::PostClaim>());
        m_center->add(std::move(request),
            [&promise = done[i]](std::optional<PlatformError> error) { promise.set_value(std::move(error)); });
    }
    // The first waits for the capabilities, the second behind it.
    EXPECT_TRUE(claims[0]->withdraw());
    EXPECT_TRUE(claims[1]->withdraw());
    ASSERT_EQ(kill(server, SIGCONT), 0);

    std::vector<std::optional<PlatformError>> outcomes;
    for (auto& promise : done) {
        auto future = promise.get_future();
        auto outcome = wait_for(future);
        ASSERT_TRUE(outcome) << "no completion";
        outcomes.push_back(*outcome);
    }
    EXPECT_TRUE(outcomes[0]);
    EXPECT_TRUE(outcomes[1]);
    EXPECT_EQ(outcomes[2], std::nullopt);
    EXPECT_FALSE(claims[2]->withdraw()) << "a post that was sent cannot be withdrawn";
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].string_arg(3), "t2");
    EXPECT_EQ(calls[0].uint_arg(1), 0u);
}

TEST_F(LinuxNotificationCenter, ClosedFromTheServerForgetsTheId)
{
    EXPECT_EQ(post("room-1"), std::nullopt);
    // Not from the server: ignored, so the next post still replaces id 1.
    emit_from_impostor("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
    settle();
    EXPECT_EQ(post("room-1"), std::nullopt);
    emit_from_server("NotificationClosed", g_variant_new_uint32(1), g_variant_new_uint32(2));
    settle();
    EXPECT_EQ(post("room-1"), std::nullopt);
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].uint_arg(1), 1u);
    EXPECT_EQ(calls[2].uint_arg(1), 0u);
}

TEST_F(LinuxNotificationCenter, OnlyTheServersClicksOnOurIdsReachTheDelegate)
{
    auto recorder = std::make_shared<Recorder>();
    m_center->set_delegate(recorder);
    EXPECT_EQ(post("room-7"), std::nullopt);

    // Another client's notification, and the right id from someone else.
    emit_from_server("ActionInvoked", g_variant_new_uint32(999), g_variant_new_string("default"));
    emit_from_impostor("ActionInvoked", g_variant_new("(us)", 1u, "impostor"));
    settle();
    EXPECT_TRUE(recorder->responses().empty());

    emit_from_server("ActionInvoked", g_variant_new_uint32(1), g_variant_new_string("reply"));
    emit_from_server("ActionInvoked", g_variant_new_uint32(1), g_variant_new_string("default"));
    ASSERT_TRUE(test_support::run_loop_until([&] { return recorder->responses().size() >= 2; }));
    settle();
    auto responses = recorder->responses();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].action_identifier, "reply");
    EXPECT_EQ(responses[1].action_identifier, "default");
    EXPECT_EQ(responses[1].request_identifier, "room-7");
    EXPECT_FALSE(recorder->ran_on_test_thread());
    m_center->set_delegate({});
}

TEST_F(LinuxNotificationCenter, TheDelegateDecidesHowToPresent)
{
    auto recorder = std::make_shared<Recorder>();
    m_center->set_delegate(recorder);
    recorder->options = platform::presentation_option_banner;
    EXPECT_EQ(post("quiet"), std::nullopt);
    recorder->options = 0;
    EXPECT_EQ(post("hidden"), std::nullopt);
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u) << "a notification without banner or list is not shown";
    EXPECT_EQ(hint_string(calls[0], "sound-name"), "<absent>");
    EXPECT_EQ(hint_string(calls[0], "suppress-sound"), "true");
    m_center->set_delegate({});
}

TEST_F(LinuxNotificationCenter, AServerErrorComesBackWithDomainCodeAndMessage)
{
    ASSERT_TRUE(m_daemon.add_method(kInterface, "Notify", "susssasa{sv}i", "u",
        "raise dbus.exceptions.DBusException('not allowed', name='org.freedesktop.Notifications.Error.Denied')"));
    auto error = post("room-1");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "g-io-error-quark");
    EXPECT_EQ(error->code, G_IO_ERROR_DBUS_ERROR);
    EXPECT_EQ(error->description, "GDBus.Error:org.freedesktop.Notifications.Error.Denied: not allowed");
}

TEST_F(LinuxNotificationCenter, PermissionFollowsTheServersPresence)
{
    EXPECT_EQ(read_status(), platform::authorization_authorized);
    std::promise<std::pair<bool, bool>> asked;
    auto future = asked.get_future();
    m_center->request_authorization(6, [&asked](bool granted, std::optional<PlatformError> error) {
        asked.set_value({ granted, error.has_value() });
    });
    EXPECT_EQ(wait_for(future), std::make_pair(true, false));

    m_daemon.stop();
    ASSERT_TRUE(s_bus->wait_for_name(kName, false));
    ASSERT_TRUE(test_support::run_loop_until([&] { return read_status() == platform::authorization_denied; }));
    auto error = post("room-1");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "g-dbus-error-quark");
}

TEST_F(LinuxNotificationCenter, ANewServerStartsWithNoIds)
{
    EXPECT_EQ(post("room-1"), std::nullopt);
    m_daemon.stop();
    ASSERT_TRUE(s_bus->wait_for_name(kName, false));
    ASSERT_EQ(m_daemon.start_template("notification_daemon", kName, kPath), "");
    ASSERT_TRUE(test_support::run_loop_until([&] { return read_status() == platform::authorization_authorized; }));
    EXPECT_EQ(post("room-1"), std::nullopt);
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uint_arg(1), 0u);
}

// A server the bus starts on demand: nobody owns the name until the first
// call, and the permission reads granted all the same.
class ActivatableNotificationServer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_services = new test_support::ScratchDir("notification-services");
        // The mock logs every call; the bus gives it no standard output to write to.
        test_support::write_file(s_services->path() / "org.freedesktop.Notifications.service",
            "[D-BUS Service]\nName=org.freedesktop.Notifications\n"
            "Exec=/usr/bin/python3 -m dbusmock --session --template notification_daemon --logfile "
                + (s_services->path() / "mock.log").string() + "\n",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        s_bus = new PrivateSessionBus();
        ASSERT_EQ(s_bus->start(s_services->path()), "");
    }
    static void TearDownTestSuite()
    {
        if (guint32 pid = s_bus->owner_pid(kName))
            kill(static_cast<pid_t>(pid), SIGTERM);
        delete s_bus;
        s_bus = nullptr;
        delete s_services;
        s_services = nullptr;
    }

    static inline test_support::ScratchDir* s_services = nullptr;
    static inline PrivateSessionBus* s_bus = nullptr;
};

TEST_F(ActivatableNotificationServer, CountsAsGrantedAndTheFirstPostStartsIt)
{
    ASSERT_FALSE(s_bus->name_has_owner(kName));
    auto center = platform::current_notification_center("test.notifications.activatable");
    ASSERT_TRUE(center) << center.error();

    std::promise<int64_t> read;
    auto status = read.get_future();
    center.value()->notification_settings(
        [&read](platform::NotificationSettings settings) { read.set_value(settings.authorization_status); });
    EXPECT_EQ(wait_for(status), platform::authorization_authorized);
    EXPECT_FALSE(s_bus->name_has_owner(kName)) << "reading the permission starts nothing";

    std::promise<std::optional<PlatformError>> posted;
    auto done = posted.get_future();
    center.value()->add(request_of("room-1", "t", "<b>"),
        [&posted](std::optional<PlatformError> error) { posted.set_value(std::move(error)); });
    auto outcome = wait_for(done);
    ASSERT_TRUE(outcome) << "no completion";
    EXPECT_EQ(*outcome, std::nullopt) << (*outcome ? (*outcome)->description : "");
    ASSERT_TRUE(s_bus->name_has_owner(kName));

    DBusMock started(*s_bus);
    started.attach(kName, kPath);
    auto calls = started.method_calls("Notify");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].string_arg(4), "&lt;b&gt;");
}

} // namespace
