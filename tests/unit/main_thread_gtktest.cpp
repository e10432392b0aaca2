// Objects that own GTK and WebKit state are released on the main thread,
// whichever thread drops their last handle, and the entry points that must
// run on the main thread say so when called elsewhere. Run with
// G_DEBUG=fatal-criticals, so that a GLib critical ends the test.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/app.h"
#include "platform/launcher.h"
#include "platform/main_thread.h"

namespace {

enum Released { NotYet = 0, OnMain = 1, Elsewhere = 2 };

// Records on which thread the last of its owners let it go.
class Sentinel {
public:
    explicit Sentinel(std::atomic<int>* released)
        : m_released(released)
    {
    }
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    ~Sentinel() { m_released->store(platform::is_main_thread() ? OnMain : Elsewhere); }

private:
    std::atomic<int>* m_released;
};

// A value for the state store that shares one sentinel.
struct Keeper {
    std::shared_ptr<Sentinel> sentinel;
};

platform::Context test_context(const char* name)
{
    platform::Context context;
    context.config.identity = { "Test", "1.0.0", std::string("test.platform.") + name + std::to_string(getpid()) };
    platform::WindowConfig window;
    window.label = "main";
    window.url = "about:blank";
    window.visible = false;
    context.config.windows = { window };
    return context;
}

// A gate one thread opens and another waits at.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Runs the default main context until `done` holds, for at most 20 s.
template <typename Done> bool pump_until(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(MainThreadRelease, AWindowWhoseLastHandleAWorkerDropsIsReleasedOnTheMainThread)
{
    std::atomic<int> released = NotYet;
    Gate go;
    std::thread worker;

    platform::AppBuilder builder;
    builder.setup([&](platform::App& app) -> platform::Result<void> {
        auto window = platform::WebviewWindowBuilder(app, app.context().config.windows.front()).build();
        if (!window)
            return platform::make_error(window.error());
        auto sentinel = std::make_shared<Sentinel>(&released);
        window->on_window_event([sentinel](platform::WebviewWindow&, const platform::WindowEvent&) {});
        sentinel.reset();
        // A task that still holds the window when the window goes away, as a
        // page command's task holds its caller.
        worker = std::thread([&go, handle = std::optional<platform::WebviewWindow>(*window)]() mutable {
            go.wait();
            handle.reset();
        });
        // Closing asks the shown window's close handlers, then destroys it.
        if (auto shown = window->show(); !shown)
            return shown;
        return window->close();
    });
    auto app = builder.build(test_context("window"));
    ASSERT_TRUE(app) << app.error();

    struct Poll {
        platform::App app;
        Gate* go;
        std::atomic<int>* released;
        bool opened = false;
        int ticks = 0;
    } poll { *app, &go, &released };
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto& p = *static_cast<Poll*>(data);
            if (!p.opened) {
                // The window is gone from the application; the worker holds the last handle.
                if (p.app.window("main"))
                    return G_SOURCE_CONTINUE;
                p.opened = true;
                p.go->open();
            }
            if (p.released->load() == NotYet && ++p.ticks < 2000)
                return G_SOURCE_CONTINUE;
            p.app.exit(0);
            return G_SOURCE_REMOVE;
        },
        &poll);

    EXPECT_EQ(app->run({}), 0);
    if (worker.joinable())
        worker.join();
    EXPECT_EQ(released.load(), OnMain);
}

TEST(MainThreadRelease, AnApplicationWhoseLastHandleAWorkerDropsIsReleasedOnTheMainThread)
{
    std::atomic<int> released = NotYet;
    std::optional<platform::App> kept;
    {
        platform::AppBuilder builder;
        builder.manage(Keeper { std::make_shared<Sentinel>(&released) });
        builder.setup([](platform::App& app) -> platform::Result<void> {
            auto window = platform::WebviewWindowBuilder(app, app.context().config.windows.front()).build();
            if (!window)
                return platform::make_error(window.error());
            app.exit(0);
            return {};
        });
        auto app = builder.build(test_context("app"));
        ASSERT_TRUE(app) << app.error();
        EXPECT_EQ(app->run({}), 0);
        kept = *app;
    }
    ASSERT_EQ(released.load(), NotYet);

    std::thread([&kept] { kept.reset(); }).join();
    EXPECT_TRUE(pump_until([&] { return released.load() != NotYet; }));
    EXPECT_EQ(released.load(), OnMain);
}

#if !defined(NDEBUG) || defined(PLATFORM_THREAD_CHECKS)
TEST(MainThreadCheck, AMainThreadEntryPointCalledFromAWorkerStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { platform::open_with_program("/bin/true", "x", {}); }).join(),
        "open_with_program.* must run on the main thread");
}
#endif

} // namespace
