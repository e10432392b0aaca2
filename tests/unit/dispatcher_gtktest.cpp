// The dispatcher and the origin guard in a real window whose page is not on
// the home origin: every command is refused by the guard, after its
// arguments have been read.
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "config/app_context.h"
#include "platform/app.h"
#include "platform/main_thread.h"
#include "src/bridge/dispatcher.h"
#include "src/main/setup.h"
#include "src/update/update_state.h"
#include "src/web/home.h"

namespace {

// What one dispatched command produced. handled is the dispatcher's return value and the rest is
// filled in by the responder; arrived stays false when no answer came.
struct Answer {
    bool handled = false;
    bool resolved = false;
    std::string text;
    bool arrived = false;
    // Where and when the answer came: on the main thread, before the dispatcher returned.
    bool on_main = false;
    bool before_return = false;
};

// The commands that run to their end inside the dispatcher; the rest run as tasks.
bool is_inline(const std::string& command)
{
    // These three names are expected to answer before dispatch_desktop_command returns. The final
    // loop checks this through on_main and before_return.
    return command == "desktop_update_status" || command == "desktop_autostart" || command == "desktop_set_autostart";
}

struct Case {
    std::string command;
    platform::InvokePayload payload;
    Answer expected;
};

// The guard's refusal text, expected for every command with well-formed arguments sent from a page
// off the home origin.
const std::string guard = "앱 웹에서만 부를 수 있습니다.";

std::vector<Case> cases()
{
    using nlohmann::json;
    // refused builds an expected answer that was handled, arrived, and rejected with the given
    // text.
    auto refused = [](std::string text) { return Answer { true, false, std::move(text), true }; };
    json notice = { { "notice", { { "conversationId", "c1" }, { "title", "t" }, { "body", "b" } } } };
    // Argument errors come before the guard. For example, desktop_set_autostart with a missing
    // key, a string or a bytes payload gets the decoder's text, and only a boolean reaches the
    // guard text. A trailing space, a different letter case or a bare prefix is not handled and
    // gets no answer at all.
    return {
        { "desktop_update_status", json::object(), refused(guard) },
        { "desktop_autostart", json::object(), refused(guard) },
        { "desktop_set_autostart", json::object(),
            refused("invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart missing "
                    "required key enabled") },
        { "desktop_set_autostart", json { { "enabled", "true" } },
            refused(
                "invalid args `enabled` for command `desktop_set_autostart`: invalid type: string \"true\", expected "
                "a boolean") },
        { "desktop_set_autostart", std::vector<uint8_t> { 1, 2 },
            refused(
                "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart expected "
                "a value for key enabled but the IPC call used a bytes payload") },
        { "desktop_set_autostart", json { { "enabled", true } }, refused(guard) },
        { "desktop_notify", json::object(),
            refused("invalid args `notice` for command `desktop_notify`: command desktop_notify missing required key "
                    "notice") },
        { "desktop_notify", json { { "notice", json::array({ "a", "b" }) } },
            refused(
                "invalid args `notice` for command `desktop_notify`: invalid length 2, expected struct Notice with 3 "
                "elements") },
        // A valid notice with an invalid id: the guard speaks first.
        { "desktop_notify", json { { "notice", { { "conversationId", "a b" }, { "title", "" }, { "body", "" } } } },
            refused(guard) },
        { "desktop_notify", notice, refused(guard) },
        { "desktop_notification_permission", json::object(), refused(guard) },
        { "desktop_request_notification_permission", json::object(), refused(guard) },
        { "desktop_update_check", json::object(), refused(guard) },
        { "desktop_update_install", json::object(), refused(guard) },
        { "desktop_update_status ", json::object(), Answer { false, false, "", false } },
        { "Desktop_update_status", json::object(), Answer { false, false, "", false } },
        { "desktop_", json::object(), Answer { false, false, "", false } },
    };
}

TEST(Dispatcher, RefusedPageGetsArgumentErrorsFirstThenTheGuard)
{
    // about:blank is not on the home origin, so the guard refuses the window's page. The process
    // id keeps the identifier distinct between runs in separate processes.
    auto context = quillaberg::generate_context({});
    context.config.identity.identifier = "test.quillaberg.dispatch" + std::to_string(getpid());
    context.config.windows.front().url = "about:blank";

    const std::vector<Case> table = cases();
    std::vector<Answer> answers(table.size());
    std::mutex mutex;

    platform::AppBuilder builder;
    builder.manage(quillaberg::UpdateState());
    builder.setup([](platform::App& app) { return quillaberg::setup_app(app, quillaberg::LaunchMode::Autostart); });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    // State the timer reads through its gpointer. It lives on the test's stack, which outlives run
    // below. returned holds 64 flags indexed by case, set once that case's dispatch has come back.
    struct Poll {
        platform::App app;
        const std::vector<Case>* table;
        std::vector<Answer>* answers;
        std::mutex* mutex;
        std::vector<bool> returned = std::vector<bool>(64, false);
        bool sent = false;
        int ticks = 0;
    } poll { *app, &table, &answers, &mutex };

    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto& p = *static_cast<Poll*>(data);
            // Ticks come every 50 ms. Past the limit the app exits with 1, so the EXPECT on run
            // fails instead of the test hanging.
            if (++p.ticks > 400) { // 20 s
                p.app.exit(1);
                return G_SOURCE_REMOVE;
            }
            auto window = p.app.window("main");
            if (!p.sent) {
                // Commands are sent only once the main window exists and has a committed URL, so
                // the guard judges the page's real origin.
                if (!window || !window->url())
                    return G_SOURCE_CONTINUE;
                for (size_t i = 0; i < p.table->size(); ++i) {
                    const Case& c = (*p.table)[i];
                    auto* answers = p.answers;
                    auto* mutex = p.mutex;
                    auto* returned = &p.returned;
                    // The responder writes under the mutex because task commands answer from a
                    // worker thread. before_return reads returned, which is set only after the
                    // dispatcher has come back.
                    platform::Invoke invoke { c.command, c.payload, *window,
                        platform::InvokeResponder::to_callback(
                            [answers, mutex, returned, i](bool resolved, std::string text) {
                                std::lock_guard lock(*mutex);
                                (*answers)[i].resolved = resolved;
                                (*answers)[i].text = std::move(text);
                                (*answers)[i].arrived = true;
                                (*answers)[i].on_main = platform::is_main_thread();
                                (*answers)[i].before_return = !(*returned)[i];
                            }) };
                    // handled and returned are set after the call returns, under the same lock, so
                    // an answer given during the call still sees returned false.
                    bool handled = quillaberg::dispatch_desktop_command(invoke);
                    std::lock_guard lock(*p.mutex);
                    (*p.answers)[i].handled = handled;
                    p.returned[i] = true;
                }
                // Every case is sent in this one tick; later ticks only poll for answers.
                p.sent = true;
                return G_SOURCE_CONTINUE;
            }
            std::lock_guard lock(*p.mutex);
            // Only cases expected to answer are waited for. Unhandled commands never call their
            // responder, so waiting on them would run into the limit.
            for (size_t i = 0; i < p.table->size(); ++i)
                if ((*p.table)[i].expected.arrived && !(*p.answers)[i].arrived)
                    return G_SOURCE_CONTINUE;
            p.app.exit(0);
            return G_SOURCE_REMOVE;
        },
        &poll);

    // run blocks on the main loop until the timer calls exit; 0 means every expected answer
    // arrived in time.
    EXPECT_EQ(app->run({}), 0);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].command + " case " + std::to_string(i));
        EXPECT_EQ(answers[i].handled, table[i].expected.handled);
        EXPECT_EQ(answers[i].arrived, table[i].expected.arrived);
        EXPECT_EQ(answers[i].resolved, table[i].expected.resolved);
        EXPECT_EQ(answers[i].text, table[i].expected.text);
        // A case that got no answer has no thread or timing to check.
        if (!answers[i].arrived)
            continue;
        if (is_inline(table[i].command)) {
            // Inline commands answer on the main thread before the dispatcher returns.
            EXPECT_TRUE(answers[i].on_main);
            EXPECT_TRUE(answers[i].before_return);
        } else {
            // Task commands, their argument errors included, answer from a worker.
            EXPECT_FALSE(answers[i].on_main);
        }
    }
}

} // namespace

namespace {

// A real HTTP server on 127.0.0.1 with a port of the system's choosing.
class LocalServer {
public:
    // Starts python3's http.server on port 0 in a child process, serving an empty temporary
    // directory, and reads the port it chose from the first line it prints.
    LocalServer()
    {
        char directory[] = "/tmp/dispatcher-test-XXXXXX";
        m_directory = mkdtemp(directory);
        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The child's standard output goes into the pipe; -u keeps it unbuffered so the line
            // arrives at once.
            dup2(out[1], 1);
            close(out[0]);
            execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                m_directory.c_str(), static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit leaves the child without running the parent's
            // exit handlers.
            _exit(127);
        }
        close(out[1]);
        // "Serving HTTP on 127.0.0.1 port <port> (...) ..."
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline. If the child dies first, read returns
        // 0 and the port stays 0, which the test's ASSERT catches.
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        if (auto at = line.find(" port "); at != std::string::npos)
            m_port = std::atoi(line.c_str() + at + 6);
    }
    // The child is stopped and reaped before its directory is removed. The error code keeps a
    // failed removal from throwing out of the destructor.
    ~LocalServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
    int port() const { return m_port; }

private:
    std::string m_directory;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Every page of the home origin passes the guard, whatever its path; a page
// of another origin does not, even one the same server serves.
TEST(OriginGuard, AdmitsEveryPathOfTheHomeOriginAndRefusesAnotherOrigin)
{
    LocalServer server;
    ASSERT_GT(server.port(), 0);
    // The localhost page below shares this port but differs in host, so it has a different origin.
    const std::string home = "http://127.0.0.1:" + std::to_string(server.port());
    const std::vector<std::pair<std::string, bool>> pages = {
        { home + "/login", true },
        { home + "/chats/c1", true },
        { home + "/chats/c1?from=list#latest", true },
        { "http://localhost:" + std::to_string(server.port()) + "/", false },
        { home + "/", true },
    };

    auto context = quillaberg::generate_context({});
    context.config.identity.identifier = "test.quillaberg.guard" + std::to_string(getpid());
    // frontend_dist points at the server, so the window opens on a page of the home origin.
    context.config.frontend_dist = *platform::Url::parse(home + "/");
    std::vector<std::optional<Answer>> answers(pages.size());

    platform::AppBuilder builder;
    builder.setup([&](platform::App& app) -> platform::Result<void> {
        // No link policy: the window goes wherever the test sends it.
        auto window = platform::WebviewWindowBuilder(app, app.context().config.windows.front()).build();
        if (!window)
            return platform::make_error(window.error());
        // Managing Home with the server's root makes that the origin against which pages are
        // judged.
        app.manage(quillaberg::Home { *platform::Url::parse(home + "/") });
        return {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    struct Poll {
        platform::App app;
        const std::vector<std::pair<std::string, bool>>* pages;
        std::vector<std::optional<Answer>>* answers;
        size_t next = 0;
        bool navigating = false;
        int ticks = 0;
    } poll { *app, &pages, &answers };
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto& p = *static_cast<Poll*>(data);
            auto window = p.app.window("main");
            // Each tick is 20 ms, so 3000 ticks is one minute. Every ending exits with 0, so a
            // page not reached shows as an empty answer below.
            if (++p.ticks > 3000 || p.next == p.pages->size() || !window) {
                p.app.exit(0);
                return G_SOURCE_REMOVE;
            }
            const auto& target = (*p.pages)[p.next].first;
            // The first page has committed before the first navigation, and a
            // navigation that has not committed after 2 s is asked again.
            if (!p.navigating || p.ticks % 100 == 0) {
                // navigating is set only once the window has a URL and navigate accepted the
                // request.
                if (!window->url() || !window->navigate(*platform::Url::parse(target)))
                    return G_SOURCE_CONTINUE;
                p.navigating = true;
                return G_SOURCE_CONTINUE;
            }
            auto committed = window->url();
            // The command is dispatched only once the committed URL equals the target in parsed
            // form. This way the guard judges the page just reached, not the previous one.
            if (!committed || committed->href() != platform::Url::parse(target)->href())
                return G_SOURCE_CONTINUE;
            Answer answer;
            // desktop_update_status answers inline, so answer is filled before dispatch returns
            // and capturing the local by reference is enough.
            platform::Invoke invoke { "desktop_update_status", nlohmann::json::object(), *window,
                platform::InvokeResponder::to_callback([&answer](bool resolved, std::string text) {
                    answer.arrived = true;
                    answer.resolved = resolved;
                    answer.text = std::move(text);
                }) };
            answer.handled = quillaberg::dispatch_desktop_command(invoke);
            (*p.answers)[p.next] = answer;
            ++p.next;
            p.navigating = false;
            return G_SOURCE_CONTINUE;
        },
        &poll);

    EXPECT_EQ(app->run({}), 0);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].first);
        // An empty entry means the run ended before this page was checked.
        ASSERT_TRUE(answers[i]);
        EXPECT_TRUE(answers[i]->arrived);
        EXPECT_EQ(answers[i]->resolved, pages[i].second) << answers[i]->text;
        if (!pages[i].second) {
            EXPECT_EQ(answers[i]->text, guard);
        }
    }
}

} // namespace
