// The administrator road against the machine's real pkexec and polkitd.
// Each case runs in a private mount namespace with a system bus and a
// polkitd of its own and polkit's rules folder replaced there; the
// program's side is played by "nobody", without a login session or a
// terminal, with an environment like a desktop user's (a shell installed by
// hand among it). Nothing outside the namespace changes.
#include "platform/linux/update/bundle_swap.h"
#include "platform/linux/update/swap_helper.h"
#include "platform/update/unique_fd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_test_support.h"

using namespace platform::update;
using namespace update_test;

namespace {

const fs::path pkexec = "/usr/bin/pkexec";
const fs::path polkitd = "/usr/lib/polkit-1/polkitd";
const fs::path rules_folder = "/etc/polkit-1/rules.d";
const fs::path system_bus_folder = "/run/dbus";
const fs::path cancel_agent = support_dir / "polkit_cancel_agent.py";
constexpr uid_t nobody = 65534;

// A rule that answers pkexec's action with `answer` (polkit.Result.YES, NO).
std::string rule_for_pkexec(const std::string& answer)
{
    return "polkit.addRule(function(action, subject) {\n"
           "    if (action.id == \"org.freedesktop.policykit.exec\") return "
        + answer + ";\n});\n";
}

// Starts `args` with standard output on `out` and `fd3` as descriptor 3
// when given; -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& args, int out = -1, int fd3 = -1)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (fd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process of this case's world, ended with it.
struct Daemon {
    explicit Daemon(pid_t pid)
        : pid(pid)
    {
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            wait_for(pid);
        }
    }
    pid_t pid;
};

// Everything `fd` gives until its end, or up to its first line break.
std::string read_from(int fd, bool one_line)
{
    std::string text;
    char c = 0;
    while (true) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (one_line && c == '\n'))
            return text;
        text += c;
    }
}

struct Pipe {
    Pipe() { ok = ::pipe2(fds, O_CLOEXEC) == 0; }
    UniqueFd read_end() { return UniqueFd(fds[0]); }
    UniqueFd write_end() { return UniqueFd(fds[1]); }
    int fds[2] = { -1, -1 };
    bool ok = false;
};

// What a case ended with.
struct Outcome {
    // "installed", the install's error text, or why the world did not start.
    std::string result;
    // What the desktop agent was asked to show, when one ran.
    std::string agent_shown;
};

// The user's side, in a process of its own: no session, no terminal, the
// caller's environment, then the install once `gate` opens.
[[noreturn]] void run_as_user(const AdministratorInstall& install, int gate, int report)
{
    if (::setsid() < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        ::_exit(1);
    ::clearenv();
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    ::setenv("HOME", "/nonexistent", 1);
    ::setenv("SHELL", "/opt/handmade/bin/fish", 1);
    ::setenv("LANG", "ko_KR.UTF-8", 1);
    ::setenv("XDG_CONFIG_HOME", "/nonexistent/.config", 1);
    ::setenv("LD_LIBRARY_PATH", "/nonexistent/lib", 1);
    char go = 0;
    if (::read(gate, &go, 1) != 1)
        ::_exit(1);
    auto done = install_as_administrator(install);
    std::string text = done ? "installed" : done.error();
    if (::write(report, text.data(), text.size()) < 0)
        ::_exit(1);
    ::_exit(0);
}

// The world of one case, in the forked process that owns the namespace.
// Leaves its outcome in `out`; ends every process it started.
int run_world(
    const std::optional<std::string>& rules, bool with_agent, const AdministratorInstall& install, const fs::path& out)
{
    auto failed = [&](const std::string& what) {
        write_text(out / "result", "the world did not start: " + what + " (" + std::strerror(errno) + ")");
        return 1;
    };
    // Every peer below finds the bus at its standard address.
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("no private mount namespace");
    if (::mount("tmpfs", system_bus_folder.c_str(), "tmpfs", 0, "mode=0755") != 0
        || ::mount("tmpfs", rules_folder.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return failed("the system bus's and polkit's folders could not be replaced");
    if (rules) {
        write_text(rules_folder / "00-test.rules", *rules);
        ::chmod((rules_folder / "00-test.rules").c_str(), 0644);
    }

    Pipe address;
    if (!address.ok)
        return failed("pipe");
    UniqueFd address_read = address.read_end();
    Daemon bus(spawn(
        { "dbus-daemon", "--system", "--nofork", "--nopidfile", "--print-address=3" }, -1, address.write_end().get()));
    // The bus prints its address once it listens.
    if (bus.pid < 0 || read_from(address_read.get(), true).empty())
        return failed("the system bus did not start");
    Daemon authority(spawn({ polkitd.string(), "--no-debug" }));
    if (authority.pid < 0
        || wait_for(spawn({ "gdbus", "wait", "--system", "--timeout", "60", "org.freedesktop.PolicyKit1" })) != 0)
        return failed("polkitd did not take its name");

    Pipe gate;
    Pipe report;
    if (!gate.ok || !report.ok)
        return failed("pipe");
    UniqueFd gate_write = gate.write_end();
    UniqueFd report_read = report.read_end();
    Daemon user(::fork());
    if (user.pid == 0)
        run_as_user(install, gate.fds[0], report.fds[1]);
    ::close(gate.fds[0]);
    ::close(report.fds[1]);
    if (user.pid < 0)
        return failed("fork");

    std::optional<Daemon> agent;
    UniqueFd agent_read;
    if (with_agent) {
        Pipe agent_out;
        agent_read = agent_out.read_end();
        agent.emplace(spawn(
            { "/usr/bin/python3", cancel_agent.string(), std::to_string(user.pid) }, agent_out.write_end().get()));
        if (agent->pid < 0 || read_from(agent_read.get(), true) != "ready")
            return failed("the agent did not register");
    }
    if (::write(gate_write.get(), "g", 1) != 1)
        return failed("the user's side did not start");
    std::string result = read_from(report_read.get(), false);
    wait_for(std::exchange(user.pid, 0));
    if (agent) {
        // The agent prints what it was shown before it answers, so the line
        // is complete by now, or there is none (pkexec asked no agent).
        ::fcntl(agent_read.get(), F_SETFL, O_NONBLOCK);
        std::string shown = read_from(agent_read.get(), true);
        if (shown.starts_with("shown: "))
            write_text(out / "shown", shown.substr(7));
    }
    write_text(out / "result", result);
    return 0;
}

// Runs one case: polkit with `rules` added (or only the shipped ones), and
// a desktop agent that answers Cancel when `with_agent`.
Outcome install_in_polkit_world(
    const std::optional<std::string>& rules, bool with_agent, const AdministratorInstall& install)
{
    TempDir out;
    pid_t world = ::fork();
    if (world == 0)
        ::_exit(run_world(rules, with_agent, install, out.path()));
    wait_for(world);
    Outcome outcome;
    outcome.result = read_text(out / "result");
    if (fs::exists(out / "shown"))
        outcome.agent_shown = read_text(out / "shown");
    return outcome;
}

class RealPkexec : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a system bus and polkitd of the test's own need root";
        struct stat st { };
        if (::stat(pkexec.c_str(), &st) != 0 || !(st.st_mode & S_ISUID) || !fs::exists(polkitd)
            || !fs::is_directory(rules_folder) || !fs::is_directory(system_bus_folder))
            GTEST_SKIP() << "pkexec and polkitd are not installed";
        // A bundle only root may change, whose helper records how it ran.
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directories(helper.parent_path());
        write_text(
            helper, "#!/bin/sh\n{ id -u; printf '%s\\n' \"$@\"; wc -c; } > '" + (dir / "helper-ran").string() + "'\n");
        fs::permissions(helper, fs::perms(0755));
        run("chmod -R go-w " + quote(dir.path().string()));
        install.pkexec = pkexec;
        install.helper = helper;
        install.bundle = bundle;
        install.version = "0.1.5";
        install.signature = "c2lnbmF0dXJl";
        install.archive = archive;
    }

    TempDir dir;
    fs::path bundle = dir / "apps" / "Quill.app";
    fs::path helper = bundle / "Contents" / "MacOS" / "bundle-swap";
    std::vector<uint8_t> archive = { 0x1f, 0x8b, 1, 2, 3 };
    AdministratorInstall install;
};

// The caller's shell is not one of /etc/shells: pkexec, started with the
// program's own environment, still runs the helper once polkit allows it.
TEST_F(RealPkexec, RunsTheHelperAsRootWhenPolkitAllowsIt)
{
    auto outcome = install_in_polkit_world(rule_for_pkexec("polkit.Result.YES"), false, install);
    EXPECT_EQ(outcome.result, "installed");
    const size_t input_size = helper_input_header(install.version, install.signature)->size() + archive.size();
    EXPECT_EQ(read_text(dir / "helper-ran"), "0\n" + bundle.string() + "\n" + std::to_string(input_size) + "\n");
}

TEST_F(RealPkexec, TellsARuleThatSaysNoFromNoAgentFromACancel)
{
    struct Case {
        const char* what;
        std::optional<std::string> rules;
        bool with_agent;
        std::string error;
    };
    const Case cases[] = {
        { "a rule that says no", rule_for_pkexec("polkit.Result.NO"), false,
            "administrator rights were refused: the password was not accepted, or this user may not act as an "
            "administrator here" },
        { "the shipped policy, no agent and no terminal", std::nullopt, false,
            "administrator rights cannot be asked for: no authentication agent is running in this session" },
        { "the shipped policy, an agent that answers Cancel", std::nullopt, true,
            "the request for administrator rights was cancelled" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = install_in_polkit_world(c.rules, c.with_agent, install);
        EXPECT_EQ(outcome.result, c.error);
        EXPECT_FALSE(fs::exists(dir / "helper-ran"));
        // Agents are given polkit's own words, naming only the helper.
        if (c.with_agent) {
            EXPECT_EQ(
                outcome.agent_shown, "Authentication is needed to run `" + helper.string() + "' as the super user");
        }
    }
}

} // namespace
