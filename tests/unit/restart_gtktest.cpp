// The restart after an update, with a real application on a private session
// bus and a stand-in for the new version (tests/support/handover_peer.py) in
// a scratch bundle: the new process takes the single-instance name over with
// no moment in which nobody owns it, counts as started only once it owns the
// name, and a launch meanwhile reaches whichever process is the instance at
// the end. When the new process ends or does not take the name in time, it
// is ended and this process stays the instance. Run with
// G_DEBUG=fatal-criticals, so that a GLib critical ends the test.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/linux/app_impl.h"
#include "platform/main_thread.h"
#include "src/update/install.h"
#include "src/update/update_services.h"
#include "src/update/update_state.h"
#include "tests/support/dbus_session.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const fs::path peer_script = fs::path(QUILLABERG_SOURCE_DIR) / "tests" / "support" / "handover_peer.py";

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

json read_json(const fs::path& path)
{
    return json::parse(test_support::read_file(path), nullptr, false);
}

bool process_exists(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

struct SecondLaunch {
    std::vector<std::string> arguments;
    std::string working_directory;
};

// Every change of the name's owner that the bus announced, seen from the
// test's own connection.
class OwnerChanges {
public:
    OwnerChanges(GDBusConnection* connection, const std::string& name)
        : m_connection(connection)
    {
        m_id = g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
            "NameOwnerChanged", "/org/freedesktop/DBus", name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
            nullptr);
    }
    ~OwnerChanges() { g_dbus_connection_signal_unsubscribe(m_connection, m_id); }
    OwnerChanges(const OwnerChanges&) = delete;
    OwnerChanges& operator=(const OwnerChanges&) = delete;

    // Pairs of the previous and the new owner; empty means nobody.
    std::vector<std::pair<std::string, std::string>> changes;

private:
    static void on_signal(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
    {
        const gchar* name = nullptr;
        const gchar* before = nullptr;
        const gchar* after = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
        static_cast<OwnerChanges*>(data)->changes.emplace_back(before, after);
    }

    GDBusConnection* m_connection;
    guint m_id = 0;
};

class Restart : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.start(), "");
        id = "test.restart.r" + std::to_string(getpid());
        program = scratch.path() / "Quill.app" / "Contents" / "MacOS" / "program";
        folder = scratch.path() / "peer";
        fs::create_directories(program.parent_path());
        fs::create_directories(folder);
    }

    void TearDown() override
    {
        // A stand-in that became the instance outlives the application.
        if (fs::exists(folder / "started")) {
            const pid_t pid = read_json(folder / "started").value("pid", 0);
            if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    }

    // The stand-in of the new version, behaving as `mode` says.
    std::string peer_program(const std::string& mode)
    {
        test_support::write_file(folder / "mode", mode, fs::perms(0644));
        return "#!/bin/sh\nexec /usr/bin/python3 '" + peer_script.string() + "' instance '" + folder.string() + "' '"
            + id + "' \"$0\" \"$@\"\n";
    }

    // The application, pretending to run from the scratch bundle with the
    // arguments of a start at login; second launches it handles itself are
    // noted in `second_launches`.
    platform::App build(const std::string& program_text)
    {
        test_support::write_file(program, program_text, fs::perms(0755));
        platform::Context context;
        context.config.identity = { "Test", "1.0.0", id };
        platform::AppBuilder builder;
        builder.manage(quillaberg::UpdateState());
        builder.single_instance([this](platform::App&, std::vector<std::string> arguments, std::string cwd) {
            std::lock_guard lock(mutex);
            second_launches.push_back({ std::move(arguments), std::move(cwd) });
        });
        auto app = builder.build(std::move(context));
        EXPECT_TRUE(app) << app.error();
        auto impl = app->impl();
        impl->bundle = scratch.path() / "Quill.app";
        impl->executable = "/elsewhere/program";
        impl->arguments = { "/elsewhere/program", "--autostart" };
        // A bound on a hang: an application whose loop never ends stops here.
        g_timeout_add_seconds(
            60,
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

    // Keeps a failed restart's outcome in `settled`; once the name has been
    // taken back, which happens after the outcome returns, notes its owner
    // in `owner_after` and ends the loop with 7.
    platform::RestartSettled note_owner_after_failure(
        platform::App running, std::optional<platform::Result<void>>& settled, std::string& owner_after)
    {
        return [this, running, &settled, &owner_after](platform::Result<void> outcome) mutable {
            settled = std::move(outcome);
            platform::run_on_main([this, running, &owner_after]() mutable {
                owner_after = bus.name_owner(id);
                running.exit(7);
            });
        };
    }

    // A second launch of the application with these arguments (program path
    // first); answers its exit status once it has ended, or -1.
    int launch(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = { "/usr/bin/python3", peer_script.string(), "launch", folder.string(), id };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_to_end(argv, nullptr);
    }

    // Runs `argv` with `environment` (this process's when null) to its end;
    // answers its exit status, or -1.
    static int run_to_end(std::vector<std::string> argv, gchar** environment)
    {
        std::vector<gchar*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        GPid pid = 0;
        if (!g_spawn_async(
                nullptr, args.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
            return -1;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::vector<SecondLaunch> launches_handled_here()
    {
        std::lock_guard lock(mutex);
        return second_launches;
    }

    test_support::PrivateSessionBus bus;
    test_support::ScratchDir scratch { "restart-test" };
    std::string id;
    fs::path program;
    fs::path folder;
    std::mutex mutex;
    std::vector<SecondLaunch> second_launches;
};

const std::vector<std::string> launch_arguments = { "/launch/program", "--from-launch" };

bool nobody_owned_it_meanwhile(const OwnerChanges& owners)
{
    for (const auto& change : owners.changes)
        if (change.first.empty() || change.second.empty())
            return false;
    return true;
}

TEST_F(Restart, HandsTheNameToTheNewProcessWithoutAGap)
{
    platform::App app = build(peer_program("instance"));
    std::optional<OwnerChanges> owners;
    std::optional<platform::Result<void>> settled;
    std::vector<platform::RunEvent::Kind> events;
    std::string own_name;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        events.push_back(event.kind);
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        // From here on: the changes a restart brings, not the first owner.
        owners.emplace(bus.connection(), id);
        own_name = own_unique_name(running);
        running.restart([&settled, running](platform::Result<void> outcome) mutable {
            settled = std::move(outcome);
            running.exit(0);
        });
    });
    ASSERT_TRUE(settled);
    EXPECT_TRUE(*settled) << settled->error();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(events, (std::vector { platform::RunEvent::Kind::Ready, platform::RunEvent::Kind::Exit }));

    // The bundle's executable, this process's arguments, the hand-over's
    // variable naming the application; the new process is the instance.
    const json started = read_json(folder / "started");
    EXPECT_EQ(started["argv"], json::array({ program.string(), "--autostart" }));
    EXPECT_EQ(started["marker"], id);
    EXPECT_TRUE(wait_for_file(folder / "instance"));
    EXPECT_EQ(bus.owner_pid(id), started["pid"].get<guint32>());
    // The name went from this process to the new one in one step.
    ASSERT_TRUE(owners);
    ASSERT_TRUE(test_support::run_loop_until([&] { return !owners->changes.empty(); }));
    EXPECT_EQ(owners->changes.size(), 1u);
    EXPECT_EQ(owners->changes.front().first, own_name);
    EXPECT_TRUE(nobody_owned_it_meanwhile(*owners));
}

TEST_F(Restart, ALaunchDuringTheHandOverReachesTheNewInstance)
{
    platform::App app = build(peer_program("gated"));
    std::optional<OwnerChanges> owners;
    std::optional<platform::Result<void>> settled;
    std::atomic<int> launch_status = -2;
    std::thread driver;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        // From here on: the changes a restart brings, not the first owner.
        owners.emplace(bus.connection(), id);
        running.restart([&settled, running](platform::Result<void> outcome) mutable {
            settled = std::move(outcome);
            running.exit(0);
        });
        // The new process waits at its gate; a launch now reaches this one,
        // which holds it until the new process is the instance.
        driver = std::thread([&] {
            std::thread opener([&] {
                wait_for_file(folder / "launch-sent");
                test_support::write_file(folder / "gate", "", fs::perms(0644));
            });
            if (wait_for_file(folder / "waiting"))
                launch_status = launch(launch_arguments);
            test_support::write_file(folder / "launch-sent", "{}", fs::perms(0644));
            opener.join();
        });
    });
    driver.join();
    ASSERT_TRUE(settled);
    EXPECT_TRUE(*settled) << settled->error();
    EXPECT_EQ(status, 0);
    // The launch was answered by the new instance, which got its arguments
    // and working directory; this process handled none itself.
    EXPECT_EQ(launch_status, 0);
    EXPECT_EQ(read_json(folder / "launch-answer"), json({ { "status", 0 } }));
    const std::string forwarded = test_support::read_file(folder / "forwarded");
    EXPECT_EQ(json::parse(forwarded.substr(0, forwarded.find('\n')), nullptr, false),
        json({ { "arguments", launch_arguments }, { "platform-arguments", launch_arguments },
            { "cwd", "/launch/dir" } }))
        << forwarded;
    EXPECT_EQ(std::count(forwarded.begin(), forwarded.end(), '\n'), 1);
    EXPECT_TRUE(launches_handled_here().empty());
    EXPECT_EQ(bus.owner_pid(id), read_json(folder / "started")["pid"].get<guint32>());
    ASSERT_TRUE(owners);
    ASSERT_TRUE(test_support::run_loop_until([&] { return !owners->changes.empty(); }));
    EXPECT_TRUE(nobody_owned_it_meanwhile(*owners));
}

TEST_F(Restart, ANewProcessThatEndsAtOnceLeavesThisOneTheInstance)
{
    platform::App app = build(peer_program("exit"));
    std::optional<OwnerChanges> owners;
    std::optional<platform::Result<void>> settled;
    std::string own_name;
    std::string owner_after;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        // From here on: the changes a restart brings, not the first owner.
        owners.emplace(bus.connection(), id);
        own_name = own_unique_name(running);
        running.restart(note_owner_after_failure(running, settled, owner_after));
    });
    ASSERT_TRUE(settled);
    ASSERT_FALSE(*settled);
    EXPECT_EQ(settled->error(), program.string() + " ended before it became the running instance (exit status 0)");
    EXPECT_EQ(read_json(folder / "started")["marker"], id);
    // The loop went on until the exit asked for, with this process the instance.
    EXPECT_EQ(status, 7);
    EXPECT_EQ(owner_after, own_name);
    ASSERT_TRUE(owners);
    EXPECT_TRUE(owners->changes.empty());
}

TEST_F(Restart, ANewProcessThatNeverTakesTheNameIsEndedAtTheDeadline)
{
    platform::App app = build(peer_program("silent"));
    app.impl()->handover_deadline = 3s;
    std::optional<OwnerChanges> owners;
    std::optional<platform::Result<void>> settled;
    std::optional<pid_t> peer_after;
    std::string own_name;
    std::string owner_after;
    std::atomic<int> launch_status = -2;
    std::thread driver;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        // From here on: the changes a restart brings, not the first owner.
        owners.emplace(bus.connection(), id);
        own_name = own_unique_name(running);
        running.restart([&](platform::Result<void> outcome) {
            settled = std::move(outcome);
            peer_after = read_json(folder / "started").value("pid", 0);
        });
        // A launch while the new process is silent reaches this process,
        // which keeps it and then handles it itself.
        driver = std::thread([&, running]() mutable {
            if (wait_for_file(folder / "started"))
                launch_status = launch(launch_arguments);
            platform::run_on_main([&, running]() mutable {
                owner_after = bus.name_owner(id);
                running.exit(7);
            });
        });
    });
    driver.join();
    ASSERT_TRUE(settled);
    ASSERT_FALSE(*settled);
    EXPECT_EQ(settled->error(), program.string() + " did not become the running instance within 3 s");
    // Ended and collected before the outcome was told.
    ASSERT_TRUE(peer_after);
    EXPECT_FALSE(process_exists(*peer_after));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(owner_after, own_name);
    ASSERT_TRUE(owners);
    EXPECT_TRUE(owners->changes.empty());
    EXPECT_EQ(launch_status, 0);
    const auto handled = launches_handled_here();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled.front().arguments, launch_arguments);
    EXPECT_EQ(handled.front().working_directory, "/launch/dir");
}

TEST_F(Restart, WhenTheNewProcessCannotStartThisOneStaysTheInstance)
{
    platform::App app = build(unstartable_program);
    std::optional<platform::Result<void>> settled;
    std::string owner_after;
    std::string own_name;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        own_name = own_unique_name(running);
        running.restart(note_owner_after_failure(running, settled, owner_after));
    });
    ASSERT_TRUE(settled);
    ASSERT_FALSE(*settled);
    EXPECT_NE(settled->error().find(program.string()), std::string::npos) << settled->error();
    EXPECT_FALSE(own_name.empty());
    EXPECT_EQ(owner_after, own_name);
    EXPECT_EQ(status, 7);
}

TEST_F(Restart, AnotherProcessThatTakesTheNameIsNotTheNewVersionAndThisOneEnds)
{
    platform::App app = build(peer_program("silent"));
    app.impl()->handover_deadline = 3s;
    GError* error = nullptr;
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(bus.address().c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(other) << (error ? error->message : "");
    std::optional<platform::Result<void>> settled;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        running.restart([&settled](platform::Result<void> outcome) { settled = std::move(outcome); });
        // While this process allows it, another one replaces it as the owner.
        GVariant* took = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", id.c_str(), 6u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_TRUE(took);
        guint32 reply = 0;
        g_variant_get(took, "(u)", &reply);
        g_variant_unref(took);
        ASSERT_EQ(reply, 1u);
    });
    // That owner is not the process the restart started: the restart fails
    // at its deadline, and this process ends rather than run as a second.
    ASSERT_TRUE(settled);
    ASSERT_FALSE(*settled);
    EXPECT_EQ(settled->error(), program.string() + " did not become the running instance within 3 s");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bus.name_owner(id), g_dbus_connection_get_unique_name(other));
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
}

TEST_F(Restart, TheHandOverVariableOutsideAHandOverOnlyMakesASecondLaunch)
{
    platform::App app = build(peer_program("instance"));
    std::string own_name;
    std::string owner_after;
    std::atomic<int> peer_status = -2;
    std::thread driver;
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        own_name = own_unique_name(running);
        // Anyone may start the program with the variable; the running
        // instance allows no replacement outside its own hand-over.
        driver = std::thread([&, running]() mutable {
            gchar** environment = g_environ_setenv(g_get_environ(), "PLATFORM_APP_HANDOVER", id.c_str(), TRUE);
            peer_status = run_to_end({ program.string(), "--by-hand" }, environment);
            g_strfreev(environment);
            platform::run_on_main([&, running]() mutable {
                owner_after = bus.name_owner(id);
                running.exit(7);
            });
        });
    });
    driver.join();
    EXPECT_EQ(status, 7);
    EXPECT_EQ(peer_status, 0);
    EXPECT_EQ(read_json(folder / "started")["marker"], id);
    EXPECT_FALSE(fs::exists(folder / "instance"));
    EXPECT_EQ(owner_after, own_name);
    EXPECT_EQ(launches_handled_here().size(), 1u);
}

// The install's last steps through the real restart: the fake facility
// records on which thread the previous bundle is settled.
class InstallRestart : public Restart {
protected:
    struct Record {
        std::mutex mutex;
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
                std::lock_guard lock(record->mutex);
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

TEST_F(InstallRestart, HandsOverThenRemovesThePreviousBundleOffTheMainThreadEndsAndNeverAnswers)
{
    platform::App app = build(peer_program("instance"));
    auto record = std::make_shared<Record>();
    prepare(app, record);
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind == platform::RunEvent::Kind::Ready)
            quillaberg::install_update(running, [record](platform::Result<void> done) {
                std::lock_guard lock(record->mutex);
                record->answer = std::move(done);
            });
    });
    EXPECT_EQ(status, 0);
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->steps, std::vector<std::string> { "remove elsewhere" });
    EXPECT_FALSE(record->answer);
    EXPECT_EQ(bus.owner_pid(id), read_json(folder / "started")["pid"].get<guint32>());
}

TEST_F(InstallRestart, WhenTheNewVersionDoesNotStartThePreviousBundleComesBackAndTheInstallFails)
{
    platform::App app = build(peer_program("exit"));
    auto record = std::make_shared<Record>();
    prepare(app, record);
    std::string own_name;
    std::string owner_after;
    testing::internal::CaptureStderr();
    int status = app.run([&](platform::App& running, const platform::RunEvent& event) {
        if (event.kind != platform::RunEvent::Kind::Ready)
            return;
        own_name = own_unique_name(running);
        quillaberg::install_update(running, [&, record, running](platform::Result<void> done) mutable {
            std::lock_guard lock(record->mutex);
            record->answer = std::move(done);
            platform::run_on_main([&, running]() mutable {
                owner_after = bus.name_owner(id);
                running.exit(5);
            });
        });
    });
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_EQ(owner_after, own_name);
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->steps, std::vector<std::string> { "put back on main" });
    ASSERT_TRUE(record->answer);
    ASSERT_FALSE(*record->answer);
    const std::string text = record->answer->error();
    EXPECT_EQ(text,
        "새 버전이 시작되지 않았습니다: " + program.string()
            + " ended before it became the running instance (exit status 0)");
    // The toolkit may write lines of its own; the install writes this one.
    EXPECT_NE(written.find("업데이트 설치 실패: " + text + "\n"), std::string::npos) << written;
    EXPECT_EQ(
        quillaberg::read_update_status(*app.state<quillaberg::UpdateState>()), quillaberg::UpdateStatus::failed(text));
}

#if !defined(NDEBUG) || defined(PLATFORM_THREAD_CHECKS)
TEST_F(Restart, OffTheMainThreadItStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::App app = build(peer_program("exit"));
    EXPECT_DEATH(std::thread([app]() mutable { app.restart([](platform::Result<void>) {}); }).join(),
        "restart.* must run on the main thread");
}
#endif

} // namespace
