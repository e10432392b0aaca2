// The restart after an update, with a real application on a private session
// bus: it gives up the single-instance name, starts the bundle's executable
// again with the same arguments and ends the event loop, all on the main
// thread; when the new process cannot start, the name comes back, or this
// process ends when another one took the name meanwhile. Run with
// G_DEBUG=fatal-criticals, so that a GLib critical ends the test.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/linux/app_impl.h"
#include "platform/main_thread.h"
#include "src/update/install.h"
#include "src/update/update_services.h"
#include "src/update/update_state.h"
#include "tests/support/dbus_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program the restart starts: it writes its arguments and whether the
// application's name was free when it ran, then ends.
std::string recording_program(const fs::path& marker, const std::string& id)
{
    return "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; gdbus call --session --dest org.freedesktop.DBus "
           "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner '"
        + id + "'; } > '" + marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() + "'\n";
}

// Executable by its mode, yet the system cannot start it.
constexpr const char* unstartable_program = "#!/nonexistent/interpreter\n";

// Waits for a file another process writes, for at most 30 s.
bool wait_for_file(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class Restart : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.start(), "");
        id = "test.restart.r" + std::to_string(getpid());
        program = scratch.path() / "Quill.app" / "Contents" / "MacOS" / "program";
        marker = scratch.path() / "started";
        fs::create_directories(program.parent_path());
    }

    // The application, pretending to run from the scratch bundle with the
    // arguments of a start at login.
    platform::App build(const std::string& program_text)
    {
        test_support::write_file(program, program_text, fs::perms(0755));
        platform::Context context;
        context.config.identity = { "Test", "1.0.0", id };
        platform::AppBuilder builder;
        builder.manage(quillaberg::UpdateState());
        auto app = builder.build(std::move(context));
        EXPECT_TRUE(app) << app.error();
        auto impl = app->impl();
        impl->bundle = scratch.path() / "Quill.app";
        impl->executable = "/elsewhere/program";
        impl->arguments = { "/elsewhere/program", "--autostart" };
        // A bound on a hang: an application whose loop never ends stops here.
        g_timeout_add_seconds(
            30,
            [](gpointer data) -> gboolean {
                static_cast<platform::AppImpl*>(data)->exit_code = 99;
                g_application_quit(G_APPLICATION(static_cast<platform::AppImpl*>(data)->gtk_app.get()));
                return G_SOURCE_REMOVE;
            },
            impl.get());
        return *app;
    }

    std::string own_unique_name(const platform::App& app) const
    {
        GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(app.impl()->gtk_app.get()));
        return connection ? g_dbus_connection_get_unique_name(connection) : "";
    }

    test_support::PrivateSessionBus bus;
    test_support::ScratchDir scratch { "restart-test" };
    std::string id;
    fs::path program;
    fs::path marker;
};

std::vector<platform::RunEvent::Kind> kinds_of(const std::vector<platform::RunEvent>& events)
{
    std::vector<platform::RunEvent::Kind> kinds;
    for (const auto& event : events)
        kinds.push_back(event.kind);
    return kinds;
}

TEST_F(Restart, GivesUpTheNameStartsTheBundleAgainAndEndsTheLoop)
{
    platform::App app = build(recording_program(marker, id));
    std::optional<platform::Result<void>> restarted;
    std::vector<platform::RunEvent> events;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        events.push_back(event);
        if (event.kind == platform::RunEvent::Kind::Ready)
            restarted = running.restart();
    });
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(*restarted) << restarted->error();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kinds_of(events), (std::vector { platform::RunEvent::Kind::Ready, platform::RunEvent::Kind::Exit }));
    ASSERT_TRUE(wait_for_file(marker));
    // The bundle's executable, this process's arguments, and a name nobody held.
    EXPECT_EQ(test_support::read_file(marker), program.string() + "\n--autostart\n(false,)\n");
}

TEST_F(Restart, WhenTheNewProcessCannotStartThisOneStaysTheInstance)
{
    platform::App app = build(unstartable_program);
    std::optional<platform::Result<void>> restarted;
    std::string owner_after;
    std::string own_name;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        restarted = running.restart();
        owner_after = bus.name_owner(id);
        own_name = own_unique_name(running);
        running.exit(7);
    });
    ASSERT_TRUE(restarted);
    ASSERT_FALSE(*restarted);
    EXPECT_NE(restarted->error().find(program.string()), std::string::npos) << restarted->error();
    EXPECT_FALSE(own_name.empty());
    EXPECT_EQ(owner_after, own_name);
    // The loop went on until the exit asked for.
    EXPECT_EQ(status, 7);
}

TEST_F(Restart, WhenAnotherProcessTookTheNameMeanwhileThisOneEnds)
{
    platform::App app = build(unstartable_program);
    // Another connection waits in the bus's queue for the name, so it owns
    // the name the moment the restart gives it up.
    GError* error = nullptr;
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(bus.address().c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(other) << (error ? error->message : "");
    std::optional<platform::Result<void>> restarted;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        GVariant* queued = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", id.c_str(), 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_TRUE(queued);
        guint32 reply = 0;
        g_variant_get(queued, "(u)", &reply);
        g_variant_unref(queued);
        ASSERT_EQ(reply, 2u); // in the queue
        restarted = running.restart();
    });
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(*restarted);
    // Nobody asked for an exit: the restart ended the loop itself.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bus.name_owner(id), g_dbus_connection_get_unique_name(other));
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
}

// The install's last steps through the real restart: the fake facility
// records on which thread the previous bundle is settled.
class InstallRestart : public Restart {
protected:
    struct Record {
        std::vector<std::string> steps;
        std::optional<platform::Result<void>> answer;
    };

    void prepare(platform::App& app, const std::shared_ptr<Record>& record)
    {
        quillaberg::UpdateServices services = quillaberg::app_update_services(app);
        services.download = [](const platform::FoundUpdate&) -> platform::Result<std::vector<uint8_t>> {
            return std::vector<uint8_t> { 1 };
        };
        services.verify
            = [](const platform::FoundUpdate&, const std::vector<uint8_t>&) -> platform::Result<void> { return {}; };
        services.install = [record](const std::vector<uint8_t>&) -> platform::Result<quillaberg::InstalledBundle> {
            auto note = [record](const char* step) {
                record->steps.push_back(std::string(step) + (platform::is_main_thread() ? " on main" : " elsewhere"));
            };
            return quillaberg::InstalledBundle { [note] { note("remove"); },
                [note]() -> platform::Result<void> {
                    note("put back");
                    return {};
                } };
        };
        app.manage(std::move(services));
        auto* state = app.state<quillaberg::UpdateState>();
        state->with_status_and_pending([](quillaberg::UpdateStatus& status, std::optional<platform::FoundUpdate>& p) {
            status = quillaberg::UpdateStatus::available("0.1.5");
            p = platform::FoundUpdate { "0.1.5", "https://localhost:8444/a.tar.gz", "c2ln" };
        });
    }
};

TEST_F(InstallRestart, RestartsOnTheMainThreadThenRemovesThePreviousBundleAndNeverAnswers)
{
    platform::App app = build(recording_program(marker, id));
    auto record = std::make_shared<Record>();
    prepare(app, record);
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind == platform::RunEvent::Kind::Ready)
            quillaberg::install_update(running, [record](platform::Result<void> done) { record->answer = done; });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(record->steps, std::vector<std::string> { "remove on main" });
    EXPECT_FALSE(record->answer);
    ASSERT_TRUE(wait_for_file(marker));
}

TEST_F(InstallRestart, WhenTheNewVersionCannotStartThePreviousBundleComesBack)
{
    platform::App app = build(unstartable_program);
    auto record = std::make_shared<Record>();
    prepare(app, record);
    testing::internal::CaptureStderr();
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        quillaberg::install_update(running, [record, running](platform::Result<void> done) mutable {
            record->answer = done;
            running.exit(5);
        });
    });
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_EQ(record->steps, std::vector<std::string> { "put back on main" });
    ASSERT_TRUE(record->answer);
    ASSERT_FALSE(*record->answer);
    const std::string text = record->answer->error();
    EXPECT_NE(text.find(program.string()), std::string::npos) << text;
    // The toolkit may write lines of its own; the install writes this one.
    EXPECT_NE(written.find("업데이트 설치 실패: " + text + "\n"), std::string::npos) << written;
    EXPECT_EQ(
        quillaberg::read_update_status(*app.state<quillaberg::UpdateState>()), quillaberg::UpdateStatus::failed(text));
    EXPECT_FALSE(fs::exists(marker));
}

#if !defined(NDEBUG) || defined(PLATFORM_THREAD_CHECKS)
TEST_F(Restart, OffTheMainThreadItStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::App app = build(recording_program(marker, id));
    EXPECT_DEATH(std::thread([app]() mutable { (void)app.restart(); }).join(), "restart.* must run on the main thread");
}
#endif

} // namespace
