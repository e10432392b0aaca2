// The tray icon on a private session bus that has no tray: what its builder
// refuses, how a missing tray is reported, and what a click does.
#include "platform/tray.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <thread>

#include "config/app_context.h"
#include "platform/app.h"
#include "src/main/tray.h"
#include "src/main/tray_image.h"
#include "tests/support/dbus_session.h"

using test_support::PrivateSessionBus;
using test_support::run_loop_until;

namespace {

// Builds the platform Icon from the shared tray image. Width and height are both tray_image_size,
// and the RGBA bytes are copied into the icon's own vector, so a case that changes its copy (one
// pops a byte) leaves TrayImage() as it was.
platform::Icon tray_icon_image()
{
    const auto& pixels = quillaberg::TrayImage();
    return { quillaberg::tray_image_size, quillaberg::tray_image_size, { pixels.begin(), pixels.end() } };
}

// Wraps a custom entry as a MenuItem. The id and title are moved in, and every item made here
// passes true as the third member.
platform::MenuItem custom(std::string id, std::string title)
{
    return { platform::CustomMenuItem { std::move(id), std::move(title), true } };
}

// Runs `body` as the setup step of an application of its own on a private
// bus, then ends the application.
void run_in_app(const std::function<void(platform::App&)>& body)
{
    // Each call starts a private session bus of its own, so the application's bus name and its
    // tray item exist only for this one test. An empty string from start() means the bus came up.
    PrivateSessionBus bus;
    ASSERT_EQ(bus.start(), "");
    auto context = quillaberg::generate_context({});
    // Appending the process id gives each test process its own application identifier on the bus.
    context.config.identity.identifier = "test.quillaberg.tray" + std::to_string(getpid());
    platform::AppBuilder builder;
    bool ran = false;
    // The body runs inside the setup callback. The app.exit(0) that follows it makes run() return,
    // and the 0 is checked below. `ran` shows that setup was reached at all, because a failed
    // build or run would otherwise pass silently.
    builder.setup([&](platform::App& app) -> platform::Result<void> {
        ran = true;
        body(app);
        app.exit(0);
        return {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run({}), 0);
    EXPECT_TRUE(ran);
}

// Each case starts from a valid builder, with an image and a tooltip, and applies one change that
// must make build() fail. The id is "main" unless the case gives another. After the refusals, a
// good description must still build, and a second icon on the same app is refused with a fixed
// text.
TEST(TrayIconBuilder, RefusesWhatATrayCannotShowAndASecondIcon)
{
    run_in_app([](platform::App& app) {
        struct Case {
            const char* what;
            std::function<void(platform::TrayIconBuilder&)> change;
            std::string id = "main";
        };
        const Case cases[] = {
            { "empty id", [](auto&) {}, "" },
            { "id not UTF-8", [](auto&) {}, "ma\xffin" },
            { "tooltip not UTF-8", [](auto& b) { b.tooltip("Quill\xc3"); } },
            { "icon name not UTF-8", [](auto& b) { b.icon_name("tray-\xff-symbolic", "/opt/icons"); } },
            { "image bytes short of its size",
                [](auto& b) {
                    auto image = tray_icon_image();
                    // The image keeps its 36 × 36 size but now has 5183 bytes, one fewer than the
                    // 5184 the size needs.
                    image.rgba.pop_back();
                    b.image(image);
                } },
            { "image without bytes",
                [](auto& b) {
                    // A 36 × 36 image needs 36 × 36 × 4 = 5184 bytes; this one has none.
                    b.image({ 36, 36, {} });
                } },
            { "predefined item",
                [](auto& b) {
                    // A predefined item is refused whether it sits beside a custom item or is
                    // nested in a submenu. Both the top level and submenus are therefore checked.
                    b.menu({ { custom("show", "Show"),
                        { platform::PredefinedMenuItem { platform::MenuRole::Copy, {}, {} } } } });
                } },
            { "predefined item in a submenu",
                [](auto& b) {
                    b.menu({ { { platform::Submenu { "More", true,
                        { { platform::PredefinedMenuItem { platform::MenuRole::Zoom, {}, {} } } } } } } });
                } },
            { "menu title not UTF-8", [](auto& b) { b.menu({ { custom("show", "\xe2\x80") } }); } },
            { "menu id not UTF-8", [](auto& b) { b.menu({ { custom("\xc0\xaf", "Show") } }); } },
        };
        // A fresh builder for each case keeps one case's change from carrying into the next.
        for (const auto& c : cases) {
            platform::TrayIconBuilder builder(app, c.id);
            builder.image(tray_icon_image()).tooltip("Quillaberg");
            c.change(builder);
            auto icon = builder.build();
            EXPECT_FALSE(icon) << c.what;
        }

        // A refused description leaves room for a good one.
        auto icon = platform::TrayIconBuilder(app, "main")
                        .image(tray_icon_image())
                        .tooltip("Quillaberg")
                        .menu({ { custom("show", "Show"), { platform::MenuSeparator {} },
                            { platform::Submenu { "More", true, { custom("quit", "Quit") } } } } })
                        .build();
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_EQ(icon->id(), "main");

        // `icon` is still alive here, so this is a second icon on the same application, and it is
        // refused.
        auto second = platform::TrayIconBuilder(app, "other").image(tray_icon_image()).build();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "the application already has a tray icon");
    });
}

// A build on a worker thread must fail with a fixed text. Wrapping the result in an optional lets
// the test tell "the thread never assigned a result" apart from "it assigned a failure".
TEST(TrayIconBuilder, BuildsOnlyOnTheMainThread)
{
    run_in_app([](platform::App& app) {
        std::optional<platform::Result<platform::TrayIcon>> result;
        // The worker is joined before `result` is read, so its assignment is complete and visible
        // on this thread.
        std::thread worker([&] { result = platform::TrayIconBuilder(app, "main").build(); });
        worker.join();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), "a tray icon is built on the main thread");
        // The refused attempt took nothing: the main thread builds one.
        EXPECT_TRUE(platform::TrayIconBuilder(app, "main").image(tray_icon_image()).build());
    });
}

// The private bus has no tray, yet build() succeeds. The unavailable callback must come later from
// the main loop, never during build(), and it must come exactly once.
TEST(TrayIcon, WithoutATrayTheIconIsBuiltAndSaysSoOnce)
{
    run_in_app([](platform::App& app) {
        std::vector<std::string> reasons;
        auto icon = platform::TrayIconBuilder(app, "main")
                        .image(tray_icon_image())
                        .on_unavailable([&](platform::TrayIcon& icon, const std::string& reason) {
                            EXPECT_EQ(icon.id(), "main");
                            reasons.push_back(reason);
                        })
                        .build();
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_TRUE(reasons.empty()) << "reported before build() returned";
        // The test first waits until one reason arrives. It then runs the loop for 300 ms with a
        // condition that never holds, giving any second report time to arrive before the count is
        // checked. The reason must name the watcher service that was looked for.
        ASSERT_TRUE(run_loop_until([&] { return !reasons.empty(); }));
        run_loop_until([] { return false; }, nullptr, std::chrono::milliseconds(300));
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_NE(reasons[0].find("org.kde.StatusNotifierWatcher"), std::string::npos) << reasons[0];
    });
}

// Feeds events straight to the handler the application uses. Only a left-button release may show
// the hidden main window. Enter, Move and Leave also carry Left and Up, so on those the event kind
// alone decides.
TEST(OnTrayIconEvent, OnlyALeftButtonReleaseShowsTheMainWindow)
{
    run_in_app([](platform::App& app) {
        // The window is built from the first configured window and must start hidden, otherwise
        // the checks below would prove nothing.
        auto window = platform::WebviewWindowBuilder(app, app.context().config.windows.front()).build();
        ASSERT_TRUE(window) << window.error();
        ASSERT_FALSE(window->is_visible());
        auto icon = platform::TrayIconBuilder(app, quillaberg::tray_icon_id)
                        .image(tray_icon_image())
                        .on_event(quillaberg::on_tray_icon_event)
                        .build();
        ASSERT_TRUE(icon) << icon.error();

        using Kind = platform::TrayIconEvent::Kind;
        using Button = platform::MouseButton;
        using State = platform::MouseButtonState;
        const platform::TrayIconEvent nothing[] = {
            { Kind::Click, Button::Left, State::Down },
            { Kind::Click, Button::Right, State::Down },
            { Kind::Click, Button::Right, State::Up },
            { Kind::Click, Button::Middle, State::Down },
            { Kind::Click, Button::Middle, State::Up },
            { Kind::Enter, Button::Left, State::Up },
            { Kind::Move, Button::Left, State::Up },
            { Kind::Leave, Button::Left, State::Up },
        };
        // Each event in the list is sent in turn and must leave the window hidden. A failure
        // prints the three enum values as integers.
        for (const auto& event : nothing) {
            quillaberg::on_tray_icon_event(*icon, event);
            EXPECT_FALSE(window->is_visible())
                << int(event.kind) << " " << int(event.button) << " " << int(event.state);
        }
        quillaberg::on_tray_icon_event(*icon, { Kind::Click, Button::Left, State::Up, 5, 5 });
        EXPECT_TRUE(window->is_visible());
    });
}

// The item's properties as another process on the bus reads them.
class ItemReader {
public:
    // Opens a second connection of its own to the same session bus. Property reads then travel
    // through the bus daemon as they would from another client, addressed to the application's
    // unique name. The flags make it an authenticated client that registers with the message bus.
    explicit ItemReader(GDBusConnection* own)
        : m_own(own)
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        m_other = g_dbus_connection_new_for_address_sync(address,
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        // A failed connection is recorded as a test failure, and m_other stays null.
        EXPECT_NE(m_other, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
    }
    ~ItemReader()
    {
        if (m_other)
            g_object_unref(m_other);
    }

    // The property's value; the item answers on the main loop, which runs
    // meanwhile.
    GVariant* get(const char* name)
    {
        // The call is asynchronous because the item is answered by this same thread's main loop.
        // run_loop_until keeps that loop turning until the callback sets `done`. `Call` is
        // allocated on the heap, and the callback deletes it after storing the reply.
        GVariant* reply = nullptr;
        bool done = false;
        struct Call {
            GVariant** reply;
            bool* done;
        };
        auto* call = new Call { &reply, &done };
        g_dbus_connection_call(
            m_other, g_dbus_connection_get_unique_name(m_own), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<Call*>(data);
                *call->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                *call->done = true;
                delete call;
            },
            call);
        EXPECT_TRUE(run_loop_until([&] { return done; }));
        // On a failed call the callback stores null, since its error is discarded, and get()
        // returns null.
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        // The reply has type (v). Unpacking it with "(v)" hands out its own reference to the inner
        // value, which the caller must unref; the outer reply is released here.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string get_string(const char* name)
    {
        GVariant* value = get(name);
        // "(no answer)" separates a failed call from a property that is really an empty string.
        if (!value)
            return "(no answer)";
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }
    size_t pixmap_count()
    {
        GVariant* value = get("IconPixmap");
        // IconPixmap is an array, and its child count is the number of pixmaps offered. It counts
        // as 0 when there is no answer.
        size_t count = value ? g_variant_n_children(value) : 0;
        if (value)
            g_variant_unref(value);
        return count;
    }

private:
    GDBusConnection* m_own;
    GDBusConnection* m_other = nullptr;
};

// What a tray reads of an icon built with a named icon in `folder`.
struct NamedIcon {
    std::string name;
    std::string theme_path;
    size_t pixmaps = 0;
};
// Builds an icon that has both an image and a named icon, then reads three properties from
// outside, the way a tray would. The values are copied out before the application ends.
NamedIcon read_named_icon(const std::string& folder)
{
    NamedIcon seen;
    run_in_app([&](platform::App& app) {
        auto icon = platform::TrayIconBuilder(app, "main")
                        .image(tray_icon_image())
                        .icon_name("tray-symbolic", folder)
                        .build();
        ASSERT_TRUE(icon) << icon.error();
        // g_bus_get_sync returns the process's shared session connection with an added reference,
        // which is released below. The reader's scope closes first, so its own connection goes
        // before `own` is released.
        GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(own, nullptr);
        {
            ItemReader reader(own);
            seen = { reader.get_string("IconName"), reader.get_string("IconThemePath"), reader.pixmap_count() };
        }
        g_object_unref(own);
    });
    return seen;
}

TEST(TrayIcon, OffersItsNamedIconWithItsFolderAndThePixmap)
{
    // With a folder in valid UTF-8, the item offers the name and the folder as given, and also the
    // one pixmap.
    const std::string folder = "/opt/Quillaberg.app/Contents/Resources/icons";
    auto seen = read_named_icon(folder);
    EXPECT_EQ(seen.name, "tray-symbolic");
    EXPECT_EQ(seen.theme_path, folder);
    EXPECT_EQ(seen.pixmaps, 1u);
}

// The bus carries only UTF-8: such a folder leaves the pixmap alone.
TEST(TrayIcon, AFolderThatIsNotUtf8LeavesThePixmap)
{
    // With this folder, which is not UTF-8, both IconName and IconThemePath read back empty, while
    // the single pixmap is still offered.
    auto seen = read_named_icon("/opt/\xff\xfe/Quillaberg.app/Contents/Resources/icons");
    EXPECT_EQ(seen.name, "");
    EXPECT_EQ(seen.theme_path, "");
    EXPECT_EQ(seen.pixmaps, 1u);
}

} // namespace
