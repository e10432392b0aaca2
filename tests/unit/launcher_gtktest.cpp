// Opening addresses and revealing files against real peers: small programs
// written by the test, and a file manager mocked on a private session bus.
#include "platform/launcher.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::IoErrorKind;

namespace {

// Generous: these bound a hang, they measure nothing.
constexpr auto kPatience = std::chrono::seconds(30);

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        m_path = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs the default main context until `done` holds or patience runs out.
bool run_loop_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // A ticking source wakes the loop so that `done` is looked at often.
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = false;
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return reached;
}

// Dispatches whatever the loop has ready, without waiting for more.
void drain_loop()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms)
{
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr fs::perms kExecutable = fs::perms::owner_all;

// Records the failures a launch reports.
struct Failures {
    std::vector<IoErrorKind> kinds;
    platform::LaunchFailureHandler handler()
    {
        return [this](IoErrorKind kind) { kinds.push_back(kind); };
    }
};

// A program that writes its pid, its argument count, its arguments (each
// ended by NUL) and where its standard streams point into $LAUNCH_OUT, the
// arguments file last and in one rename so that its presence means done.
constexpr const char* kRecorder = R"SH(#!/bin/sh
out="$LAUNCH_OUT"
echo $$ > "$out/pid"
streams="$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)"
echo "$streams" > "$out/streams"
{ printf '%s\n' "$#"; for a in "$@"; do printf '%s\0' "$a"; done; } > "$out/args.tmp"
mv "$out/args.tmp" "$out/args"
)SH";

// True while the process exists, a zombie included.
bool process_exists(pid_t pid)
{
    return kill(pid, 0) == 0;
}

TEST(OpenWithProgram, HandsTheAddressOverAsExactlyOneArgument)
{
    TempDir dir;
    const fs::path program = dir.path() / "recorder";
    write_file(program, kRecorder, kExecutable);

    const std::string addresses[] = {
        "https://example.com/",
        "https://example.com/a b/c d",
        "https://example.com/?q=\"quoted\"&r='single'",
        "mailto:someone@example.com;touch INJECTED",
        "tel:+1 555 0100 && touch INJECTED",
        "https://example.com/$(touch INJECTED)`touch INJECTED`",
        "-n",
        "--help",
        "https://example.com/\xEC\x95\x88\xEB\x85\x95|cat>INJECTED",
        "",
    };
    for (size_t i = 0; i < std::size(addresses); ++i) {
        const std::string& address = addresses[i];
        SCOPED_TRACE("address: " + address);
        const fs::path out = dir.path() / ("case" + std::to_string(i));
        fs::create_directory(out);
        g_setenv("LAUNCH_OUT", out.c_str(), TRUE);

        Failures failures;
        platform::open_with_program(program, address, failures.handler());
        ASSERT_TRUE(run_loop_until([&] { return fs::exists(out / "args"); }));

        // Wait until the loop has collected the program's exit, then see
        // that a clean exit reported nothing.
        const pid_t pid = std::stoi(read_file(out / "pid"));
        ASSERT_TRUE(run_loop_until([&] { return !process_exists(pid); }));
        drain_loop();
        EXPECT_TRUE(failures.kinds.empty());

        EXPECT_EQ(read_file(out / "args"), "1\n" + address + std::string(1, '\0'));
        EXPECT_EQ(read_file(out / "streams"), "/dev/null /dev/null /dev/null\n");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "INJECTED"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "INJECTED"));
    g_unsetenv("LAUNCH_OUT");
}

TEST(OpenWithProgram, ReportsTheCategoryOfAFailedStart)
{
    TempDir dir;
    const fs::path not_executable = dir.path() / "not-executable";
    write_file(not_executable, "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);

    const struct {
        fs::path program;
        IoErrorKind kind;
    } cases[] = {
        { dir.path() / "missing", IoErrorKind::NotFound },
        { dir.path() / "missing-folder" / "program", IoErrorKind::NotFound },
        { not_executable, IoErrorKind::PermissionDenied },
        { dir.path(), IoErrorKind::PermissionDenied },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        Failures failures;
        platform::open_with_program(c.program, "https://example.com/", failures.handler());
        // A start that fails is known at once.
        ASSERT_EQ(failures.kinds.size(), 1u);
        EXPECT_EQ(failures.kinds[0], c.kind);
        EXPECT_EQ(platform::io_error_kind_text(failures.kinds[0]),
            c.kind == IoErrorKind::NotFound ? "entity not found" : "permission denied");
    }
}

TEST(OpenWithProgram, AProgramThatFailsCountsAsOtherError)
{
    TempDir dir;
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        { "exits-1", "#!/bin/sh\nexit 1\n" },
        { "exits-4", "#!/bin/sh\nexit 4\n" },
        { "killed", "#!/bin/sh\nkill -TERM $$\nsleep 30\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir.path() / c.name;
        write_file(program, c.script, kExecutable);
        Failures failures;
        platform::open_with_program(program, "https://example.com/", failures.handler());
        EXPECT_TRUE(failures.kinds.empty()) << "the program's end is reported from the loop";
        ASSERT_TRUE(run_loop_until([&] { return !failures.kinds.empty(); }));
        drain_loop();
        ASSERT_EQ(failures.kinds.size(), 1u);
        EXPECT_EQ(failures.kinds[0], IoErrorKind::Other);
        EXPECT_EQ(platform::io_error_kind_text(failures.kinds[0]), "other error");
    }
}

TEST(OpenWithProgram, ReturnsWhileTheProgramStillRuns)
{
    TempDir dir;
    const fs::path gate = dir.path() / "gate";
    const fs::path program = dir.path() / "waits";
    // Exits 3 once the test opens the gate; gives up with 0 after a while,
    // which the test would see as a missing failure.
    write_file(program,
        "#!/bin/sh\ni=0\nwhile [ $i -lt 600 ]; do\n  [ -e '" + gate.string()
            + "' ] && exit 3\n  sleep 0.05\n  i=$((i+1))\ndone\nexit 0\n",
        kExecutable);
    Failures failures;
    platform::open_with_program(program, "https://example.com/", failures.handler());
    // Reaching this line at all shows the call did not wait for the exit.
    write_file(gate, "", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(run_loop_until([&] { return !failures.kinds.empty(); }));
    EXPECT_EQ(failures.kinds[0], IoErrorKind::Other);
}

// ---- Revealing files over D-Bus ----

// Starts `argv` with its standard output on a pipe; answers the pid and the
// pipe's read end.
GPid spawn_with_stdout(std::vector<std::string> argv, int* stdout_fd)
{
    std::vector<gchar*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    gboolean started = g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
        nullptr, &pid, nullptr, stdout_fd, nullptr, &error);
    if (!started) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start " + argv[0] + ": " + message);
    }
    return pid;
}

void stop_process(GPid pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
}

// Reads one line from `fd`, waiting at most kPatience.
std::optional<std::string> read_line(int fd)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting { fd, POLLIN, 0 };
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

// A session bus that knows no activatable services, so that a name is
// present only while a test's own peer holds it.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// GIO keeps the first session bus connection a process makes, so a test of
// an unreachable bus runs in a process of its own: a fresh program that has
// made no connection yet, whatever ran before it here.
TEST(RevealFileWithoutBus, ReportsTheConnectionFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string address = "unix:path=" + (dir.path() / "no-bus-here").string();
    EXPECT_EXIT(
        {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
            Failures failures;
            platform::reveal_file(dir.path() / "file.txt", failures.handler());
            if (!run_loop_until([&] { return !failures.kinds.empty(); })) {
                std::fprintf(stderr, "no failure was reported\n");
                std::exit(2);
            }
            if (failures.kinds != std::vector<IoErrorKind> { IoErrorKind::NotFound }) {
                std::fprintf(stderr, "reported %zu failures, the first %d\n", failures.kinds.size(),
                    int(failures.kinds.front()));
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

class RevealFile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        const fs::path config = s_dir->path() / "bus.conf";
        write_file(config, kBusConfig, fs::perms::owner_read | fs::perms::owner_write);
        int out = -1;
        s_bus_pid = spawn_with_stdout(
            { "/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--print-address=1", "--nofork" }, &out);
        std::optional<std::string> address = read_line(out);
        close(out);
        ASSERT_TRUE(address) << "the private bus did not start";
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), TRUE);

        GError* error = nullptr;
        s_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(s_bus) << (error ? error->message : "");
        // The suite ends the bus itself; that must not end the test process.
        g_dbus_connection_set_exit_on_close(s_bus, FALSE);
    }

    static void TearDownTestSuite()
    {
        if (s_bus)
            g_dbus_connection_set_exit_on_close(s_bus, FALSE);
        stop_process(s_bus_pid);
        if (s_bus)
            g_object_unref(s_bus);
        s_bus = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void TearDown() override { stop_mock(); }

    GVariant* call_sync(
        const char* destination, const char* path, const char* interface, const char* method, GVariant* parameters)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(s_bus, destination, path, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

    bool name_has_owner(const char* name)
    {
        GVariant* reply = call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name));
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // Starts a mocked file manager whose ShowItems runs `code` (Python).
    void start_mock(const std::string& code)
    {
        int out = -1;
        m_mock_pid = spawn_with_stdout(
            { "/usr/bin/python3", "-m", "dbusmock", "--session", kFileManagerName, kFileManagerPath, kFileManagerName },
            &out);
        m_mock_stdout = out;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!name_has_owner(kFileManagerName) && std::chrono::steady_clock::now() < deadline)
            g_usleep(20'000);
        ASSERT_TRUE(name_has_owner(kFileManagerName)) << "the mocked file manager did not start";
        GVariant* reply = call_sync(kFileManagerName, kFileManagerPath, "org.freedesktop.DBus.Mock", "AddMethod",
            g_variant_new("(sssss)", "", "ShowItems", "ass", "", code.c_str()));
        if (reply)
            g_variant_unref(reply);
    }

    void stop_mock()
    {
        stop_process(m_mock_pid);
        m_mock_pid = 0;
        if (m_mock_stdout >= 0)
            close(m_mock_stdout);
        m_mock_stdout = -1;
    }

    // The argument lists of the ShowItems calls the mock has received.
    std::vector<std::pair<std::vector<std::string>, std::string>> show_items_calls()
    {
        std::vector<std::pair<std::vector<std::string>, std::string>> calls;
        GVariant* reply = call_sync(kFileManagerName, kFileManagerPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
            g_variant_new("(s)", "ShowItems"));
        if (!reply)
            return calls;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(tav))", &iter);
        guint64 timestamp = 0;
        GVariantIter* args = nullptr;
        while (g_variant_iter_loop(iter, "(tav)", &timestamp, &args)) {
            std::vector<std::string> uris;
            std::string startup_id = "<missing>";
            GVariant* arg = nullptr;
            int index = 0;
            while (g_variant_iter_loop(args, "v", &arg)) {
                if (index == 0 && g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING_ARRAY)) {
                    gsize count = 0;
                    const gchar** items = g_variant_get_strv(arg, &count);
                    for (gsize i = 0; i < count; ++i)
                        uris.emplace_back(items[i]);
                    g_free(items);
                } else if (index == 1 && g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)) {
                    startup_id = g_variant_get_string(arg, nullptr);
                }
                ++index;
            }
            calls.emplace_back(uris, startup_id);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return calls;
    }

    // Waits until every reply the mock sent before now has been dispatched:
    // an asynchronous round trip on the same connection is answered after
    // them and, like them, delivered through the main loop in order.
    void wait_for_earlier_replies()
    {
        bool answered = false;
        g_dbus_connection_call(
            s_bus, kFileManagerName, kFileManagerPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply)
                    g_variant_unref(reply);
                *static_cast<bool*>(data) = true;
            },
            &answered);
        ASSERT_TRUE(run_loop_until([&] { return answered; }));
    }

    static inline TempDir* s_dir = nullptr;
    static inline GPid s_bus_pid = 0;
    static inline GDBusConnection* s_bus = nullptr;
    GPid m_mock_pid = 0;
    int m_mock_stdout = -1;
};

TEST_F(RevealFile, AsksTheFileManagerToShowTheFile)
{
    start_mock("");
    // A name that must be escaped in a URI: spaces, "#", "%" and Korean.
    const fs::path file = s_dir->path() / "받은 파일 #1 100%.txt";
    write_file(file, "x", fs::perms::owner_read | fs::perms::owner_write);

    Failures failures;
    platform::reveal_file(file, failures.handler());
    ASSERT_TRUE(run_loop_until([&] { return !show_items_calls().empty(); }));
    wait_for_earlier_replies();
    drain_loop();
    EXPECT_TRUE(failures.kinds.empty());

    auto calls = show_items_calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string expected_uri
        = "file://" + s_dir->path().string() + "/%EB%B0%9B%EC%9D%80%20%ED%8C%8C%EC%9D%BC%20%231%20100%25.txt";
    EXPECT_EQ(calls[0].first, std::vector<std::string> { expected_uri });
    EXPECT_EQ(calls[0].second, "");
}

TEST_F(RevealFile, ARelativePathIsRevealedByItsAbsolutePath)
{
    start_mock("");
    Failures failures;
    platform::reveal_file("some-download.bin", failures.handler());
    ASSERT_TRUE(run_loop_until([&] { return !show_items_calls().empty(); }));
    auto calls = show_items_calls();
    ASSERT_EQ(calls.size(), 1u);
    gchar* expected = g_filename_to_uri((fs::current_path() / "some-download.bin").c_str(), nullptr, nullptr);
    EXPECT_EQ(calls[0].first, std::vector<std::string> { expected });
    g_free(expected);
}

TEST_F(RevealFile, WithoutAFileManagerOnTheBusReportsNotFound)
{
    ASSERT_FALSE(name_has_owner(kFileManagerName));
    Failures failures;
    platform::reveal_file(s_dir->path() / "file.txt", failures.handler());
    ASSERT_TRUE(run_loop_until([&] { return !failures.kinds.empty(); }));
    drain_loop();
    ASSERT_EQ(failures.kinds.size(), 1u);
    EXPECT_EQ(failures.kinds[0], IoErrorKind::NotFound);
    EXPECT_EQ(platform::io_error_kind_text(failures.kinds[0]), "entity not found");
}

TEST_F(RevealFile, AnErrorFromTheFileManagerIsNotReported)
{
    start_mock("raise dbus.exceptions.DBusException('cannot show', name='org.freedesktop.DBus.Error.Failed')");
    Failures failures;
    platform::reveal_file(s_dir->path() / "file.txt", failures.handler());
    ASSERT_TRUE(run_loop_until([&] { return !show_items_calls().empty(); }));
    wait_for_earlier_replies();
    drain_loop();
    EXPECT_TRUE(failures.kinds.empty());
}

} // namespace
