// Opening addresses and revealing files against real peers: small programs
// written by the test, and a file manager mocked on a private session bus.
#include "platform/launcher.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dbus_session.h"

namespace fs = std::filesystem;
using platform::IoErrorKind;
using test_support::drain_loop;
using test_support::read_file;
using test_support::run_loop_until;
using test_support::write_file;

namespace {

class TempDir : public test_support::ScratchDir {
public:
    TempDir()
        : ScratchDir("launcher-test")
    {
    }
};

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
        s_bus = new test_support::PrivateSessionBus();
        ASSERT_EQ(s_bus->start(), "") << "the private bus did not start";
    }

    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void TearDown() override { m_mock.stop(); }

    bool name_has_owner(const char* name) { return s_bus->name_has_owner(name); }

    // Starts a mocked file manager whose ShowItems runs `code` (Python).
    void start_mock(const std::string& code)
    {
        ASSERT_EQ(m_mock.start(kFileManagerName, kFileManagerPath, kFileManagerName), "");
        ASSERT_TRUE(m_mock.add_method("", "ShowItems", "ass", "", code));
    }

    // The argument lists of the ShowItems calls the mock has received.
    std::vector<std::pair<std::vector<std::string>, std::string>> show_items_calls()
    {
        std::vector<std::pair<std::vector<std::string>, std::string>> calls;
        for (const auto& call : m_mock.method_calls("ShowItems")) {
            std::vector<std::string> uris;
            std::string startup_id = "<missing>";
            if (!call.args.empty() && g_variant_is_of_type(call.args[0], G_VARIANT_TYPE_STRING_ARRAY)) {
                gsize count = 0;
                const gchar** items = g_variant_get_strv(call.args[0], &count);
                for (gsize i = 0; i < count; ++i)
                    uris.emplace_back(items[i]);
                g_free(items);
            }
            if (call.args.size() > 1 && g_variant_is_of_type(call.args[1], G_VARIANT_TYPE_STRING))
                startup_id = g_variant_get_string(call.args[1], nullptr);
            calls.emplace_back(uris, startup_id);
        }
        return calls;
    }

    // Waits until every reply the mock sent before now has been dispatched:
    // an asynchronous round trip on the same connection is answered after
    // them and, like them, delivered through the main loop in order.
    void wait_for_earlier_replies()
    {
        bool answered = false;
        g_dbus_connection_call(
            s_bus->connection(), kFileManagerName, kFileManagerPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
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
    static inline test_support::PrivateSessionBus* s_bus = nullptr;
    test_support::DBusMock m_mock { *s_bus };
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
