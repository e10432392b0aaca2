// The administrator's road of the update install: the privileged helper
// verifies, unpacks and owns what it installs by itself, refuses whatever is
// not a signed update for a bundle of this application reached without
// links, and the program reaches it only through pkexec.
#include "platform/linux/update/bundle_swap.h"
#include "platform/linux/update/install.h"
#include "platform/linux/update/swap_helper.h"
#include "platform/update/texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_env.h"
#include "update_test_support.h"

using namespace platform::update;
using namespace update_test;
using nlohmann::json;

namespace {

const std::string identifier = "com.example.quill";
const BundleIdentity identity { identifier, "quill" };
const fs::path helper = TEST_HELPER;
const MinisignKey helper_key { fs::path(TEST_HELPER_KEY ".pub"), fs::path(TEST_HELPER_KEY ".sec") };

json file(const std::string& path, const std::string& content, int mode)
{
    return { { "type", "file" }, { "path", path }, { "content", content }, { "mode", mode } };
}
json folder(const std::string& path, int mode)
{
    return { { "type", "dir" }, { "path", path }, { "mode", mode } };
}

// A bundle tree as archive entries, with group write on everything, which
// the helper takes away.
json bundle_entries(const std::string& top, const std::string& plist)
{
    return json::array({
        folder(top, 0775),
        folder(top + "/Contents", 0775),
        file(top + "/Contents/Info.plist", plist, 0664),
        folder(top + "/Contents/MacOS", 0775),
        file(top + "/Contents/MacOS/quill", "new program", 0775),
        folder(top + "/Contents/Resources", 0775),
        file(top + "/Contents/Resources/data", "new data", 0666),
        { { "type", "symlink" }, { "path", top + "/Contents/MacOS/data" }, { "target", "../Resources/data" } },
    });
}

// Every entry below `root` with its owner, group and permissions.
std::map<std::string, std::string> owners(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st { };
        ::lstat(it->path().c_str(), &st);
        std::ostringstream line;
        line << st.st_uid << ":" << st.st_gid << " " << std::oct << (st.st_mode & 07777);
        out[it->path().lexically_relative(root).string()] = line.str();
    }
    return out;
}

// A root-owned folder of applications holding Quill.app, owned by root and
// the group "users", without write for group or others.
struct Applications {
    Applications()
    {
        fs::permissions(dir.path(), fs::perms(0755));
        make_bundle(bundle, info_plist(identifier));
        old_owners = owners(bundle);
        old_tree = snapshot(apps);
    }

    void make_bundle(const fs::path& at, const std::string& plist)
    {
        fs::create_directories(at / "Contents" / "MacOS");
        fs::create_directories(at / "Contents" / "Resources");
        write_text(at / "Contents" / "Info.plist", plist);
        write_text(at / "Contents" / "MacOS" / "quill", "old program");
        write_text(at / "Contents" / "Resources" / "data", "old data");
        fs::create_symlink("../Resources/data", at / "Contents" / "MacOS" / "data");
        fs::permissions(at / "Contents" / "MacOS" / "quill", fs::perms(0755));
        run("chown -R -h 0:100 " + quote(at.string()) + " && chmod 0755 " + quote(apps.string()));
    }

    // The helper's input for a signed archive of `entries`.
    std::vector<uint8_t> input(const json& entries, const std::string& signed_version,
        const std::string& announced_version, const MinisignKey& key = helper_key, bool tamper = false)
    {
        fs::path archive = dir / "update.tar.gz";
        make_tar(archive, entries);
        std::string signature
            = minisign_sign(key, archive, "timestamp:1700000000\tfile:update.tar.gz\tversion:" + signed_version);
        auto bytes = read_bytes(archive);
        if (tamper)
            bytes.back() ^= 1;
        auto header = helper_input_header(announced_version, signature);
        std::vector<uint8_t> out(header->begin(), header->end());
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }

    TempDir dir;
    fs::path apps = dir / "apps";
    fs::path bundle = apps / "Quill.app";
    std::map<std::string, std::string> old_owners;
    std::map<std::string, std::string> old_tree;
};

struct HelperRun {
    int status = -1;
    std::string error;
};

// Runs the helper as this process's user with `input` on standard input.
HelperRun run_helper(const TempDir& dir, const std::string& bundle, const std::vector<uint8_t>& input)
{
    const fs::path in = dir / "helper-in";
    const fs::path err = dir / "helper-err";
    write_text(in, std::string(input.begin(), input.end()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string helper_text = helper.string();
    std::string bundle_text = bundle;
    char* argv[] = { helper_text.data(), bundle_text.data(), nullptr };
    pid_t pid = 0;
    HelperRun result;
    if (::posix_spawn(&pid, helper_text.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.error = read_text(err);
    fs::remove(in);
    fs::remove(err);
    return result;
}

// The rules the test helper is built with (tests/support/test_update_helper.cpp),
// for running the helper's work in this process.
HelperRules test_rules()
{
    HelperRules rules;
    rules.pubkey = helper_key.pubkey_base64();
    rules.require_signed_version = true;
    rules.version = "0.1.4";
    rules.identity = identity;
    return rules;
}

// The refusal of a road that users other than root could change.
std::string changeable(const std::string& what, const fs::path& at)
{
    return text::fill(text::changeable_by_others, what, at.string());
}

// The temporary folders of installs of Quill.app in `folder`.
std::vector<fs::path> temp_folders_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".Quill.app.update-"))
            found.push_back(entry.path());
    }
    return found;
}

// Folders that carry the name of the helper's leftovers without being its
// own, put beside a bundle by someone else: another tool's folder of root's
// renamed so, and root's 0700 folder with a lock file in it.
void put_decoys(const fs::path& folder)
{
    fs::create_directories(folder / ".Quill.app.update-AbCdEf" / "Contents");
    write_text(folder / ".Quill.app.update-AbCdEf" / "Contents" / "tool", "another tool");
    fs::create_directories(folder / ".Quill.app.update-GhIjKl");
    write_text(folder / ".Quill.app.update-GhIjKl" / "lock", "");
    write_text(folder / ".Quill.app.update-GhIjKl" / "state", "root's state");
    run("chown -R 0:0 " + quote((folder / ".Quill.app.update-AbCdEf").string()) + " "
        + quote((folder / ".Quill.app.update-GhIjKl").string()));
    fs::permissions(folder / ".Quill.app.update-AbCdEf", fs::perms(0755));
    fs::permissions(folder / ".Quill.app.update-GhIjKl", fs::perms(0700));
}

TEST(SwapHelper, InstallsWithTheOwnerAndModesOfTheBundleItReplaces)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files another owner needs root";
    Applications apps;
    auto done = run_helper(
        apps.dir, apps.bundle, apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "v0.1.5"));
    ASSERT_EQ(done.status, 0) << done.error;
    EXPECT_EQ(read_text(apps.bundle / "Contents" / "MacOS" / "quill"), "new program");
    EXPECT_EQ(read_text(apps.bundle / "Contents" / "MacOS" / "data"), "new data");
    EXPECT_EQ(owners(apps.bundle), apps.old_owners);
    EXPECT_EQ(names_in(apps.apps), std::vector<std::string> { "Quill.app" });
}

TEST(SwapHelper, RefusesWhatIsNotASignedUpdateOfABundleOfThisApplication)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the bundles are root's";
    Applications apps;
    apps.make_bundle(apps.apps / "Plain", info_plist(identifier));
    apps.make_bundle(apps.apps / "Other.app", info_plist("com.example.other"));
    apps.make_bundle(apps.apps / "Broken.app", "not a property list");
    fs::create_directory_symlink("Quill.app", apps.apps / "Link.app");
    fs::create_directory_symlink(apps.apps, apps.dir / "link");
    const MinisignKey other_key = make_minisign_key(apps.dir.path(), "other");
    const std::vector<uint8_t> good = apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5");
    const std::string bundle = apps.bundle.string();
    const auto tree_before = snapshot(apps.apps);
    const auto owners_before = owners(apps.apps);

    struct Case {
        const char* what;
        std::string bundle;
        std::vector<uint8_t> input;
        std::string error_part;
    };
    const Case cases[] = {
        { "a folder that is no bundle", (apps.apps / "Plain").string(), good, "not an application bundle" },
        { "another identifier", (apps.apps / "Other.app").string(), good, "not a bundle of this application" },
        { "an Info.plist that is not one", (apps.apps / "Broken.app").string(), good,
            "not a bundle of this application" },
        { "a missing bundle", (apps.apps / "Missing.app").string(), good, "not a bundle folder" },
        { "a relative path", "apps/Quill.app", good, "not an absolute bundle path" },
        { "a path with dot-dot", (apps.apps / "Plain" / ".." / "Quill.app").string(), good, "not a plain path" },
        { "a link in the path", (apps.dir / "link" / "Quill.app").string(), good, "passes through a link" },
        { "a bundle that is a link", (apps.apps / "Link.app").string(), good, "not a bundle folder" },
        { "a bad signature", bundle,
            apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5", helper_key, true),
            std::string(text::verification_failed) },
        { "another key", bundle,
            apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5", other_key),
            std::string(text::different_key) },
        { "a version other than the signed one", bundle,
            apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.6"),
            "The update was signed for version 0.1.5 but the update endpoint announced version 0.1.6" },
        { "the installed version again", bundle,
            apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.4", "0.1.4"),
            "does not replace the installed version 0.1.4" },
        { "an older version", bundle, apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.3", "0.1.3"),
            "does not replace the installed version 0.1.4" },
        { "an archive of another application", bundle,
            apps.input(bundle_entries("Any.app", info_plist("com.example.other")), "0.1.5", "0.1.5"),
            "does not carry the identifier com.example.quill" },
        { "input that is not an update", bundle, std::vector<uint8_t>(10, 'x'), "is not an update" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = run_helper(apps.dir, c.bundle, c.input);
        EXPECT_EQ(done.status, 1);
        EXPECT_TRUE(done.error.starts_with("bundle-swap: ")) << done.error;
        EXPECT_NE(done.error.find(c.error_part), std::string::npos) << done.error;
        EXPECT_EQ(snapshot(apps.apps), tree_before);
        EXPECT_EQ(owners(apps.apps), owners_before);
    }
    EXPECT_EQ(run_helper(apps.dir, bundle, good).status, 0);
}

// Its downgrade check trusts the announced version only because the
// signature names it: without that rule the helper does nothing.
TEST(SwapHelper, RefusesToRunWithoutTheSignedVersionRule)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the bundles are root's";
    Applications apps;
    HelperRules rules = test_rules();
    rules.require_signed_version = false;
    auto done = run_swap_helper(
        apps.bundle, apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5"), rules);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), text::helper_needs_signed_version);
    EXPECT_EQ(snapshot(apps.apps), apps.old_tree);
}

// Between the exchange and the removal of the previous bundle, someone who
// could write the bundle's folder moves things about (the helper's test
// seam stands in for that moment). The helper removes nothing it has not
// checked by device and inode, and puts the previous bundle back where it
// can.
TEST(SwapHelper, RemovesNothingThatChangedAfterTheExchange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the bundles are root's";
    struct Places {
        const Applications& apps;
        fs::path temp; // the helper's temporary folder, by its first name
        fs::path other; // another tool's folder of root's beside the bundle
    };
    struct Case {
        const char* what;
        std::function<void(const Places&)> change;
        // Where the error says the previous bundle is.
        std::function<fs::path(const Places&)> left_at;
        // What must still be there afterwards.
        std::function<void(const Places&)> check;
    };
    auto program = [](const fs::path& bundle) { return read_text(bundle / "Contents" / "MacOS" / "quill"); };
    const Case cases[] = {
        { "its temporary folder moved aside and the new bundle put under its name",
            [](const Places& p) {
                ASSERT_EQ(::rename(p.temp.c_str(), (p.apps.apps / "aside").c_str()), 0);
                ASSERT_EQ(::rename(p.apps.bundle.c_str(), p.temp.c_str()), 0);
            },
            [](const Places& p) { return p.apps.bundle; },
            [&](const Places& p) {
                EXPECT_EQ(program(p.apps.bundle), "old program");
                EXPECT_EQ(program(p.temp), "new program");
            } },
        { "another folder exchanged into the bundle's path",
            [](const Places& p) {
                ASSERT_EQ(::renameat2(AT_FDCWD, p.apps.bundle.c_str(), AT_FDCWD, p.other.c_str(), RENAME_EXCHANGE), 0);
            },
            [](const Places& p) { return p.apps.bundle; },
            [&](const Places& p) {
                EXPECT_EQ(program(p.apps.bundle), "old program");
                EXPECT_EQ(program(p.other), "new program");
                EXPECT_EQ(read_text(p.temp / "Quill.app" / "tool"), "another tool");
            } },
        { "the previous bundle in the temporary folder swapped for another folder",
            [](const Places& p) {
                ASSERT_EQ(::rename((p.temp / "Quill.app").c_str(), (p.temp / "moved").c_str()), 0);
                ASSERT_EQ(::rename(p.other.c_str(), (p.temp / "Quill.app").c_str()), 0);
            },
            [](const Places& p) { return p.temp; },
            [&](const Places& p) {
                EXPECT_EQ(program(p.apps.bundle), "new program");
                EXPECT_EQ(program(p.temp / "moved"), "old program");
                EXPECT_EQ(read_text(p.temp / "Quill.app" / "tool"), "another tool");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Applications apps;
        const fs::path other = apps.apps / "OtherTool.app";
        fs::create_directories(other);
        write_text(other / "tool", "another tool");
        std::optional<Places> places;
        HelperRules rules = test_rules();
        rules.after_exchange = [&] {
            auto temps = temp_folders_in(apps.apps);
            ASSERT_EQ(temps.size(), 1u);
            places.emplace(Places { apps, temps[0], other });
            c.change(*places);
        };
        auto done = run_swap_helper(
            apps.bundle, apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5"), rules);
        ASSERT_TRUE(places);
        EXPECT_EQ(
            done ? "installed" : done.error(), text::fill(text::changed_during_install, c.left_at(*places).string()));
        c.check(*places);
    }
}

// A stand-in for pkexec: records its arguments, standard input and
// environment, then writes `reason` to its standard error and answers the
// exit status asked for, or ends with SIGTRAP for `trap`.
constexpr int trap = -1;
class FakePkexec {
public:
    explicit FakePkexec(int status, const std::string& reason = "")
    {
        const std::string end
            = status == trap ? "ulimit -c 0\nkill -TRAP $$\n" : "exit " + std::to_string(status) + "\n";
        write_text(dir / "reason", reason);
        write_text(script(),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\ncat > '" + (dir / "stdin").string()
                + "'\ntr '\\0' '\\n' < /proc/$$/environ > '" + (dir / "environment").string() + "'\ncat '"
                + (dir / "reason").string() + "' >&2\n" + end);
        fs::permissions(script(), fs::perms::owner_all);
    }
    fs::path script() const { return dir / "pkexec"; }

    TempDir dir;
};

AdministratorInstall an_install(const TempDir& apps, std::span<const uint8_t> archive)
{
    fs::create_directories(apps / "Quill.app");
    AdministratorInstall install;
    install.helper = helper;
    install.bundle = apps / "Quill.app";
    install.version = "0.1.5";
    install.signature = "c2lnbmF0dXJl";
    install.archive = archive;
    return install;
}

TEST(AdministratorInstall, HandsTheUpdateToTheHelperThroughPkexecOnly)
{
    // The helper and the bundle must be root's for pkexec to be started.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper and the bundle are root's";
    TempDir apps;
    const std::vector<uint8_t> archive = { 0x1f, 0x8b, 0, 1, 2, '\n', 3 };
    AdministratorInstall install = an_install(apps, archive);

    {
        FakePkexec pkexec(0);
        install.pkexec = pkexec.script();
        auto done = install_as_administrator(install);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_text(pkexec.dir / "args"), helper.string() + "\n" + install.bundle.string() + "\n");
        EXPECT_EQ(
            read_text(pkexec.dir / "stdin"), "0.1.5\nc2lnbmF0dXJl\n" + std::string(archive.begin(), archive.end()));
    }
    struct Case {
        int status;
        std::string reason;
        std::string error;
    };
    const Case cases[] = {
        { 1, "bundle-swap: the helper refused\n", "the helper refused" },
        { 3, "", std::string(text::move_failed) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakePkexec pkexec(c.status, c.reason);
        install.pkexec = pkexec.script();
        auto done = install_as_administrator(install);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
    }

    // Nothing is asked for a request the helper would refuse anyway.
    FakePkexec pkexec(0);
    install.pkexec = pkexec.script();
    struct Refusal {
        const char* what;
        AdministratorInstall install;
    };
    std::vector<Refusal> refusals(4, Refusal { "", install });
    refusals[0].what = "a relative bundle path";
    refusals[0].install.bundle = "Quill.app";
    refusals[1].what = "a missing helper";
    refusals[1].install.helper = apps / "missing-helper";
    refusals[2].what = "a version with a line break";
    refusals[2].install.version = "0.1.5\nx";
    refusals[3].what = "a bundle path with dot-dot";
    refusals[3].install.bundle = apps / "x" / ".." / "Quill.app";
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_FALSE(install_as_administrator(refusal.install));
        EXPECT_FALSE(fs::exists(pkexec.dir / "args"));
    }
    install.pkexec = apps / "no-pkexec";
    EXPECT_EQ(install_as_administrator(install).error(),
        "the folder of the application is not writable and administrator rights cannot be asked for (pkexec is not "
        "available)");
}

// pkexec starts with the program's own few variables, none of the caller's:
// it refuses before any prompt over some of them (a SHELL missing from
// /etc/shells), and the helper reads none.
TEST(AdministratorInstall, StartsPkexecWithAFixedEnvironmentOfItsOwn)
{
    // The helper and the bundle must be root's for pkexec to be started.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper and the bundle are root's";
    TempDir apps;
    const std::vector<uint8_t> archive = { 0x1f, 0x8b };
    AdministratorInstall install = an_install(apps, archive);
    test_support::ScopedEnv env;
    env.set("SHELL", "/opt/handmade/bin/fish");
    env.set("HOME", apps.path().string());
    env.set("XDG_CONFIG_HOME", (apps / ".config").string());
    env.set("LD_LIBRARY_PATH", (apps / "lib").string());
    env.set("LANG", "ko_KR.UTF-8");
    env.set("LC_MESSAGES", "ko_KR.UTF-8");
    env.set("PATH", (apps / "bin").string() + ":/usr/bin:/bin");
    env.set("DISPLAY", ":99");

    FakePkexec pkexec(0);
    install.pkexec = pkexec.script();
    auto done = install_as_administrator(install);
    ASSERT_TRUE(done) << done.error();
    const std::string environment = read_text(pkexec.dir / "environment");
    std::vector<std::string> variables;
    std::istringstream lines(environment);
    for (std::string line; std::getline(lines, line);)
        variables.push_back(line);
    std::sort(variables.begin(), variables.end());
    EXPECT_EQ(variables, (std::vector<std::string> { "LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin" }));
    for (const char* caller : { "SHELL=", "HOME=", "XDG_", "LD_", "LANG=", "LC_MESSAGES=", "DISPLAY=" })
        EXPECT_EQ(environment.find(caller), std::string::npos) << caller << " in:\n" << environment;
}

// pkexec exits 127 for nearly every way the request can end without the
// helper running, and 126 when an agent's dialog is dismissed; the reason it
// writes to standard error tells them apart. The lines are Debian's pkexec
// 122's own (polkitd with the shipped policy, a rule that says no, a text
// agent answered wrongly, an agent answering Cancel, no terminal, no system
// bus, a SHELL not in /etc/shells, a missing program, the text agent's
// terminal closed at the prompt).
TEST(AdministratorInstall, TellsPkexecsRefusalsApartByItsReason)
{
    // The helper and the bundle must be root's for pkexec to be started.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper and the bundle are root's";
    TempDir apps;
    const std::vector<uint8_t> archive = { 0x1f, 0x8b };
    AdministratorInstall install = an_install(apps, archive);
    const std::string cancelled = "the request for administrator rights was cancelled";
    const std::string refused = "administrator rights were refused: the password was not accepted, or this user may "
                                "not act as an administrator here";
    const std::string no_agent
        = "administrator rights cannot be asked for: no authentication agent is running in this session";
    const std::string no_authority
        = "administrator rights cannot be asked for: the system's authorization service did not answer";
    std::string long_path = "/opt/";
    for (int i = 0; i < 100; ++i)
        long_path += "업";

    struct Case {
        const char* what;
        int status;
        std::string reason;
        std::string error;
    };
    const Case cases[] = {
        { "an agent's Cancel", 126, "Error executing command as another user: Request dismissed\n", cancelled },
        { "a dismissed request reported as 127", 127, "Error executing command as another user: Request dismissed\n",
            cancelled },
        { "a rule that says no", 127,
            "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n", refused },
        { "a wrong password in the text agent", 127,
            "polkit-agent-helper-1: pam_authenticate failed: Authentication failure\n"
            "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
            refused },
        { "no agent and no terminal", 127,
            "Error creating textual authentication agent: Error opening current controlling terminal for the process "
            "(`/dev/tty'): No such device or address\n",
            no_agent },
        { "no agent found", 127, "Error executing command as another user: No authentication agent found.\n",
            no_agent },
        { "no system bus", 127,
            "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
            no_authority },
        { "a SHELL not in /etc/shells", 127,
            "The value for the SHELL variable was not found in the /etc/shells file\n\nThis incident has been "
            "reported.\n",
            "pkexec refused to start the swap helper: The value for the SHELL variable was not found in the "
            "/etc/shells file" },
        { "a missing program", 127, "Error accessing /opt/Quill.app/bundle-swap: No such file or directory\n",
            "pkexec refused to start the swap helper: Error accessing /opt/Quill.app/bundle-swap: No such file or "
            "directory" },
        { "an over-long reason", 127, "\nError accessing " + long_path + ": No such file or directory\n",
            // Cut at 200 bytes, back to the start of the three-byte character there.
            "pkexec refused to start the swap helper: " + ("Error accessing " + long_path).substr(0, 198) + "…" },
        { "no reason at all", 127, "", "pkexec refused to start the swap helper: it gave no reason" },
        { "a 126 without a reason", 126, "", cancelled },
        // Its text agent ends pkexec when the terminal closes at the prompt.
        { "a text agent's terminal closed", trap,
            "\n** (process:23412): ERROR **: 22:45:59.041: Got unexpected EOF while reading from controlling "
            "terminal.\n",
            cancelled },
        { "another end by a signal", trap, "", std::string(text::move_failed) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePkexec pkexec(c.status, c.reason);
        install.pkexec = pkexec.script();
        auto done = install_as_administrator(install);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
    }
}

// No prompt is shown for a helper or bundle that a user other than root
// could change: the administrator would approve the path and run whatever
// that user put there.
TEST(AdministratorInstall, StartsNoPromptForWhatOtherUsersCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    // Quill.app in base/apps with its helper in Contents/MacOS, everything
    // root's and without write for group or others; base is in the
    // temporary folder, sticky and writable by all.
    struct Place {
        Place()
        {
            fs::create_directories(macos);
            fs::create_directories(resources);
            fs::copy_file(helper, bundle_helper);
            for (const fs::path& path :
                { dir.path(), apps, bundle, bundle / "Contents", macos, resources, bundle_helper })
                fs::permissions(path, fs::perms(0755));
        }
        TempDir dir;
        fs::path apps = dir / "apps";
        fs::path bundle = apps / "Quill.app";
        fs::path macos = bundle / "Contents" / "MacOS";
        fs::path resources = bundle / "Contents" / "Resources";
        fs::path bundle_helper = macos / "bundle-swap";
    };
    auto chown_nobody = [](const fs::path& path) { run("chown -h 65534:65534 " + quote(path.string())); };
    auto chmod = [](const fs::path& path, int mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); };
    struct Case {
        const char* what;
        std::function<void(const Place&)> change;
        // The refusal, or nothing when the prompt is started.
        std::function<std::string(const Place&)> error;
    };
    const Case cases[] = {
        { "everything root's", [](const Place&) {}, nullptr },
        { "a sticky folder of root's above, writable by all", [&](const Place& p) { chmod(p.dir.path(), 01777); },
            nullptr },
        { "the bundle is a user's", [&](const Place& p) { chown_nobody(p.bundle); },
            [](const Place& p) { return changeable("the application", p.bundle); } },
        { "the bundle is writable by its group", [&](const Place& p) { chmod(p.bundle, 0775); },
            [](const Place& p) { return changeable("the application", p.bundle); } },
        { "a folder inside the bundle is writable by others", [&](const Place& p) { chmod(p.resources, 0757); },
            [](const Place& p) { return changeable("the application", p.resources); } },
        { "the bundle's folder is writable by others", [&](const Place& p) { chmod(p.apps, 0757); },
            [](const Place& p) { return changeable("the application's folder", p.apps); } },
        { "the bundle's folder is sticky and writable by all", [&](const Place& p) { chmod(p.apps, 01777); },
            [](const Place& p) { return changeable("the application's folder", p.apps); } },
        { "the bundle's folder is a user's", [&](const Place& p) { chown_nobody(p.apps); },
            [](const Place& p) { return changeable("the application's folder", p.apps); } },
        { "a folder above is writable by all", [&](const Place& p) { chmod(p.dir.path(), 0777); },
            [](const Place& p) { return changeable("a folder above the application", p.dir.path()); } },
        { "a sticky folder above is a user's",
            [&](const Place& p) {
                chown_nobody(p.dir.path());
                chmod(p.dir.path(), 01777);
            },
            [](const Place& p) { return changeable("a folder above the application", p.dir.path()); } },
        { "the helper is a user's", [&](const Place& p) { chown_nobody(p.bundle_helper); },
            [](const Place& p) { return changeable("the swap helper", p.bundle_helper); } },
        { "the helper is writable by its group", [&](const Place& p) { chmod(p.bundle_helper, 0775); },
            [](const Place& p) { return changeable("the swap helper", p.bundle_helper); } },
        { "the helper's folder is a user's", [&](const Place& p) { chown_nobody(p.macos); },
            [](const Place& p) { return changeable("a folder above the swap helper", p.macos); } },
        { "the helper's folder is a link",
            [](const Place& p) {
                fs::rename(p.macos, p.dir / "MacOS");
                fs::create_directory_symlink(p.dir / "MacOS", p.macos);
            },
            [](const Place& p) { return "a path that passes through a link or a file: " + p.bundle_helper.string(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Place place;
        c.change(place);
        FakePkexec pkexec(0);
        const std::vector<uint8_t> archive = { 0x1f, 0x8b, 0 };
        AdministratorInstall install;
        install.pkexec = pkexec.script();
        install.helper = place.bundle_helper;
        install.bundle = place.bundle;
        install.version = "0.1.5";
        install.signature = "c2lnbmF0dXJl";
        install.archive = archive;
        auto done = install_as_administrator(install);
        if (!c.error) {
            EXPECT_TRUE(done) << done.error();
            EXPECT_TRUE(fs::exists(pkexec.dir / "args"));
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error(place));
        EXPECT_FALSE(fs::exists(pkexec.dir / "args")) << "pkexec was started";
    }
}

// The whole road, played by an unprivileged user ("nobody") whose bundle
// sits in a folder only root may write: the stand-in pkexec runs a
// set-user-ID copy of the helper in place of the polkit prompt.
class AdministratorRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "playing an unprivileged user needs root";
        struct statvfs volume { };
        if (::statvfs(apps.dir.path().c_str(), &volume) != 0 || (volume.f_flag & ST_NOSUID))
            GTEST_SKIP() << "the temporary folder does not honour set-user-ID";
        fs::copy_file(helper, apps.dir / "setuid-swap");
        ::chmod((apps.dir / "setuid-swap").c_str(), 04755);
        fs::create_directories(apps.dir / "out");
        fs::permissions(apps.dir / "out", fs::perms(0777));
    }

    // The stand-in pkexec: `during_prompt` runs, as the user, while the
    // real one would show its prompt; then the set-user-ID helper `runs`.
    void stand_in_pkexec(const std::string& during_prompt, const fs::path& runs = {})
    {
        fs::create_directories(apps.dir / "bin");
        write_text(apps.dir / "bin" / "pkexec",
            "#!/bin/sh\n[ \"$1\" = '" + helper.string() + "' ] || exit 99\nshift\n" + during_prompt + "\nexec '"
                + (runs.empty() ? apps.dir / "setuid-swap" : runs).string() + "' \"$@\"\n");
        fs::permissions(apps.dir / "bin" / "pkexec", fs::perms(0755));
    }

    // "pkexec <helper> <bundle>" started by "nobody" with `input`, as any
    // user may start it, bypassing the program's own checks.
    HelperRun pkexec_as_nobody(const fs::path& bundle, const std::vector<uint8_t>& input)
    {
        const fs::path in = apps.dir / "out" / "in";
        const fs::path err = apps.dir / "out" / "err";
        write_text(in, std::string(input.begin(), input.end()));
        fs::permissions(in, fs::perms(0644));
        HelperRun result;
        pid_t child = ::fork();
        if (child < 0)
            return result;
        if (child == 0) {
            int in_fd = ::open(in.c_str(), O_RDONLY);
            int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (in_fd < 0 || err_fd < 0 || ::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0
                || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(98);
            const std::string pkexec = (apps.dir / "bin" / "pkexec").string();
            ::execl(pkexec.c_str(), pkexec.c_str(), helper.c_str(), bundle.c_str(), static_cast<char*>(nullptr));
            ::_exit(97);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.error = read_text(err);
        return result;
    }

    // Installs as "nobody"; the result's text.
    std::string install_as_nobody(const json& entries)
    {
        fs::path archive = apps.dir / "update.tar.gz";
        make_tar(archive, entries);
        std::string signature = minisign_sign(helper_key, archive, "timestamp:1700000000\tversion:0.1.5");
        fs::permissions(archive, fs::perms(0644));
        pid_t child = ::fork();
        if (child < 0)
            return "could not fork";
        if (child == 0) {
            std::string result = "could not become nobody";
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                ::setenv("TMPDIR", apps.dir.path().parent_path().c_str(), 1);
                InstallOptions options;
                options.identity = identity;
                options.swap_helper = helper;
                options.pkexec = apps.dir / "bin" / "pkexec";
                options.version = "0.1.5";
                options.signature = signature;
                auto installed = install_bundle(read_bytes(archive), apps.bundle, options);
                result = installed ? "installed" : installed.error();
            }
            write_text(apps.dir / "out" / "result", result);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return read_text(apps.dir / "out" / "result");
    }

    // No temporary folder of this bundle is left anywhere.
    void expect_no_leftovers()
    {
        for (const fs::path& where : { apps.apps, apps.dir.path(), apps.dir.path().parent_path() }) {
            for (const auto& entry : fs::directory_iterator(where))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".Quill.app.update-")) << entry.path();
        }
    }

    Applications apps;
};

TEST_F(AdministratorRoad, TheNewBundleHasTheOwnersAndModesOfTheOld)
{
    stand_in_pkexec("");
    EXPECT_EQ(install_as_nobody(bundle_entries("Any.app", info_plist(identifier))), "installed");
    EXPECT_EQ(read_text(apps.bundle / "Contents" / "MacOS" / "quill"), "new program");
    EXPECT_EQ(owners(apps.bundle), apps.old_owners);
    EXPECT_EQ(names_in(apps.apps), std::vector<std::string> { "Quill.app" });
    expect_no_leftovers();
}

// While the prompt is up, the user changes the only copy of the update the
// user's side holds: the bytes the helper is about to read. The helper
// verifies what it read and changes nothing.
TEST_F(AdministratorRoad, AnUpdateChangedDuringThePromptChangesNothing)
{
    stand_in_pkexec("printf 'tampered' >> /proc/self/fd/0");
    EXPECT_EQ(install_as_nobody(bundle_entries("Any.app", info_plist(identifier))), text::verification_failed);
    EXPECT_EQ(snapshot(apps.apps), apps.old_tree);
    EXPECT_EQ(owners(apps.bundle), apps.old_owners);
    expect_no_leftovers();
}

TEST_F(AdministratorRoad, ARefusedTreeChangesNothing)
{
    stand_in_pkexec("");
    json entries = bundle_entries("Any.app", info_plist(identifier));
    entries.erase(4); // the program
    EXPECT_EQ(install_as_nobody(entries),
        "the update is not a bundle of this application: it holds no executable file at Contents/MacOS/quill");
    EXPECT_EQ(snapshot(apps.apps), apps.old_tree);
    expect_no_leftovers();
}

// The road the issue was found on: a bundle of the user's own in a folder
// of root's cannot be exchanged by the user, yet the helper in it is the
// user's to replace. No prompt is shown for it.
TEST_F(AdministratorRoad, AUserOwnedBundleStartsNoPrompt)
{
    stand_in_pkexec("touch '" + (apps.dir / "out" / "started").string() + "'");
    run("chown -R -h 65534:65534 " + quote(apps.bundle.string()));
    const auto tree = snapshot(apps.apps);
    EXPECT_EQ(install_as_nobody(bundle_entries("Any.app", info_plist(identifier))),
        changeable("the application", apps.bundle));
    EXPECT_FALSE(fs::exists(apps.dir / "out" / "started"));
    EXPECT_EQ(snapshot(apps.apps), tree);
    expect_no_leftovers();
}

// Anyone may start the helper through pkexec on a bundle of their choosing.
// In a place a user can change it refuses before it does anything, and
// removes nothing there: neither another tool's folder of root's renamed to
// the name of its leftovers, nor root's 0700 folder with a lock file.
TEST_F(AdministratorRoad, TheHelperRefusesABundleAUserCanChange)
{
    stand_in_pkexec("");
    struct Case {
        const char* what;
        // Changes the place base/apps/Quill.app; answers the refusal.
        std::function<std::string(const fs::path& base)> change;
    };
    auto chmod = [](const fs::path& path, int mode) { EXPECT_EQ(::chmod(path.c_str(), mode), 0); };
    const Case cases[] = {
        { "the bundle's folder is writable by the user",
            [&](const fs::path& base) {
                chmod(base / "apps", 0777);
                return changeable("the application's folder", base / "apps");
            } },
        { "the bundle's folder is the user's",
            [&](const fs::path& base) {
                run("chown 65534:65534 " + quote((base / "apps").string()));
                return changeable("the application's folder", base / "apps");
            } },
        { "the bundle's folder is sticky and writable by all",
            [&](const fs::path& base) {
                chmod(base / "apps", 01777);
                return changeable("the application's folder", base / "apps");
            } },
        { "a folder above is writable by the user",
            [&](const fs::path& base) {
                chmod(base, 0777);
                return changeable("a folder above the application", base);
            } },
        { "a folder inside the bundle is writable by the user",
            [&](const fs::path& base) {
                chmod(base / "apps" / "Quill.app" / "Contents" / "Resources", 0777);
                return changeable("the application", base / "apps" / "Quill.app" / "Contents" / "Resources");
            } },
        { "a decoy bundle of the user's",
            [&](const fs::path& base) {
                run("chown -R -h 65534:65534 " + quote((base / "apps" / "Quill.app").string()));
                return changeable("the application", base / "apps" / "Quill.app");
            } },
    };
    const auto input = apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = apps.dir / ("place" + std::to_string(n++));
        const fs::path folder = base / "apps";
        apps.make_bundle(folder / "Quill.app", info_plist(identifier));
        put_decoys(folder);
        fs::permissions(base, fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        const std::string refusal = c.change(base);
        const auto tree = snapshot(folder);
        const auto owners_before = owners(folder);

        auto done = pkexec_as_nobody(folder / "Quill.app", input);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.error, "bundle-swap: " + refusal + "\n");
        EXPECT_EQ(snapshot(folder), tree);
        EXPECT_EQ(owners(folder), owners_before);
    }
}

// A copy of the helper that a user can change refuses to run, wherever the
// bundle it is given lies.
TEST_F(AdministratorRoad, TheHelperRefusesToRunFromWhereAUserCanChangeIt)
{
    put_decoys(apps.apps);
    const auto tree = snapshot(apps.apps);
    const auto input = apps.input(bundle_entries("Any.app", info_plist(identifier)), "0.1.5", "0.1.5");
    fs::create_directories(apps.dir / "open");
    fs::permissions(apps.dir / "open", fs::perms(0777));
    fs::copy_file(apps.dir / "setuid-swap", apps.dir / "open" / "setuid-swap");
    fs::copy_file(apps.dir / "setuid-swap", apps.dir / "group-writable-swap");
    ::chmod((apps.dir / "open" / "setuid-swap").c_str(), 04755);
    ::chmod((apps.dir / "group-writable-swap").c_str(), 04775);
    struct Case {
        fs::path copy;
        std::string refusal;
    };
    const Case cases[] = {
        { apps.dir / "open" / "setuid-swap", changeable("a folder above the swap helper", apps.dir / "open") },
        { apps.dir / "group-writable-swap", changeable("the swap helper", apps.dir / "group-writable-swap") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy);
        stand_in_pkexec("", c.copy);
        auto done = pkexec_as_nobody(apps.bundle, input);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.error, "bundle-swap: " + c.refusal + "\n");
        EXPECT_EQ(snapshot(apps.apps), tree);
    }
}

// In a place only root can change, the helper still removes only folders of
// its own kind: root's, 0700, with its lock file, reached without a link.
// Another tool's folder under the leftovers' name stays.
TEST_F(AdministratorRoad, OnlyItsOwnLeftoversGo)
{
    stand_in_pkexec("");
    fs::create_directories(apps.apps / ".Quill.app.update-AbCdEf" / "Contents");
    write_text(apps.apps / ".Quill.app.update-AbCdEf" / "Contents" / "tool", "another tool");
    fs::create_directories(apps.dir / "kind");
    write_text(apps.dir / "kind" / "lock", "");
    fs::permissions(apps.dir / "kind", fs::perms(0700));
    fs::create_directory_symlink(apps.dir / "kind", apps.apps / ".Quill.app.update-Link01");
    fs::create_directories(apps.apps / ".Quill.app.update-Left01" / "Quill.app");
    write_text(apps.apps / ".Quill.app.update-Left01" / "lock", "");
    fs::permissions(apps.apps / ".Quill.app.update-Left01", fs::perms(0700));

    EXPECT_EQ(install_as_nobody(bundle_entries("Any.app", info_plist(identifier))), "installed");
    EXPECT_EQ(read_text(apps.bundle / "Contents" / "MacOS" / "quill"), "new program");
    EXPECT_EQ(names_in(apps.apps),
        (std::vector<std::string> { ".Quill.app.update-AbCdEf", ".Quill.app.update-Link01", "Quill.app" }));
    EXPECT_EQ(read_text(apps.apps / ".Quill.app.update-AbCdEf" / "Contents" / "tool"), "another tool");
    EXPECT_TRUE(fs::exists(apps.dir / "kind" / "lock"));
}

} // namespace
