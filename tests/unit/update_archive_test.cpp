// Unpacking update archives made by python's tarfile, and the bundle swap:
// what is accepted lands exactly; anything refused leaves the bundle and its
// folder as they were.
#include "platform/update/archive.h"
#include "platform/update/bundle_swap.h"
#include "platform/update/install.h"
#include "platform/update/texts.h"
#include "platform/update/updater.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_test_support.h"

using namespace platform::update;
using namespace update_test;
using nlohmann::json;

namespace {

json file(const std::string& path, const std::string& content, int mode = 0644)
{
    return { { "type", "file" }, { "path", path }, { "content", content }, { "mode", mode } };
}
json folder(const std::string& path, int mode = 0755)
{
    return { { "type", "dir" }, { "path", path }, { "mode", mode } };
}
json link(const std::string& type, const std::string& path, const std::string& target)
{
    return { { "type", type }, { "path", path }, { "target", target } };
}

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = dir / "Applications";
        bundle = parent / "Quill.app";
        fs::create_directories(bundle / "Contents" / "MacOS");
        write_text(bundle / "Contents" / "MacOS" / "quill", "old program");
        write_text(bundle / "Contents" / "Info.plist", "old plist");
        write_text(parent / "neighbour.txt", "stays");
        before = snapshot(bundle);
        entries_before = names_in(parent);
    }

    platform::Result<void> install_archive(const json& entries, const UnpackLimits& limits = {}, bool gzip = true)
    {
        fs::path archive = dir / "update.tar.gz";
        make_tar(archive, entries, gzip);
        InstallOptions options;
        options.limits = limits;
        // The previous bundle goes with the result: as after a restart.
        auto installed = install_bundle(read_bytes(archive), bundle, options);
        if (!installed)
            return platform::make_error(installed.error());
        return {};
    }

    void expect_untouched()
    {
        EXPECT_EQ(snapshot(bundle), before);
        EXPECT_EQ(names_in(parent), entries_before);
    }

    TempDir dir;
    fs::path parent;
    fs::path bundle;
    std::map<std::string, std::string> before;
    std::vector<std::string> entries_before;
};

TEST_F(Install, ReplacesTheBundleWithExactlyTheArchiveTree)
{
    struct stat old_stat { };
    ::stat(bundle.c_str(), &old_stat);
    auto installed = install_archive(json::array({
        folder("Other-Name.app", 0755), folder("Other-Name.app/Contents"),
        file("Other-Name.app/Contents/Info.plist", "new plist"),
        file("Other-Name.app/Contents/MacOS/quill", "new program", 04755), // set-user-ID is dropped
        file("Other-Name.app/Contents/MacOS/tool", "tool", 0700),
        folder("Other-Name.app/Contents/Resources", 0555), // read-only, yet filled
        file("Other-Name.app/Contents/Resources/data", "data", 0444),
        link("symlink", "Other-Name.app/Contents/MacOS/data", "../Resources/data"),
        link("symlink", "Other-Name.app/Contents/Current", "Resources"),
        folder("Other-Name.app/Contents/Empty", 01777), // sticky is dropped
    }));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(bundle),
        (std::map<std::string, std::string> {
            { "Contents", "755 dir" },
            { "Contents/Info.plist", "644 file new plist" },
            { "Contents/MacOS", "755 dir" },
            { "Contents/MacOS/quill", "755 file new program" },
            { "Contents/MacOS/tool", "700 file tool" },
            { "Contents/MacOS/data", "777 link ../Resources/data" },
            { "Contents/Current", "777 link Resources" },
            { "Contents/Resources", "555 dir" },
            { "Contents/Resources/data", "444 file data" },
            { "Contents/Empty", "777 dir" },
        }));
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "data"), "data");
    EXPECT_EQ(names_in(parent), entries_before); // the previous bundle and the temporary folder are gone
    struct stat new_stat { };
    ::stat(bundle.c_str(), &new_stat);
    EXPECT_NE(new_stat.st_ino, old_stat.st_ino);
}

TEST_F(Install, AcceptsADotPrefixAndMissingFolderEntries)
{
    auto installed = install_archive(json::array({
        folder("."),
        file("./Quill.app/Contents/MacOS/quill", "new", 0755),
    }));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(bundle),
        (std::map<std::string, std::string> {
            { "Contents", "755 dir" }, { "Contents/MacOS", "755 dir" }, { "Contents/MacOS/quill", "755 file new" } }));
}

TEST_F(Install, RefusesUnsafeArchivesAndLeavesEverythingAsItWas)
{
    const std::string app = "Quill.app/Contents/";
    struct Case {
        const char* what;
        json entries;
        std::string error_part;
    };
    const Case cases[] = {
        { "parent folder", json::array({ file(app + "a", "a"), file("Quill.app/../evil", "x") }), "\"..\"" },
        { "leading dot-dot", json::array({ file("../evil", "x") }), "\"..\"" },
        { "absolute path", json::array({ file(app + "a", "a"), file("/tmp/evil", "x") }), "an absolute path" },
        { "hard link", json::array({ file(app + "a", "a"), link("hardlink", app + "b", app + "a") }), "a hard link" },
        { "absolute link", json::array({ link("symlink", app + "etc", "/etc") }), "leads out of the bundle" },
        { "link climbing out", json::array({ link("symlink", app + "up", "../../x") }), "leads out of the bundle" },
        { "link climbing after a name", json::array({ link("symlink", app + "up", "a/../../..") }),
            "leads out of the bundle" },
        { "empty link", json::array({ link("symlink", app + "none", "") }), "leads out of the bundle" },
        { "write through a link", json::array({ link("symlink", app + "l", "MacOS"), file(app + "l/x", "x") }),
            "passes through a link" },
        { "fifo", json::array({ json { { "type", "fifo" }, { "path", app + "pipe" } } }), "not a file, folder" },
        { "device", json::array({ json { { "type", "chardev" }, { "path", app + "dev" } } }), "not a file, folder" },
        { "block device", json::array({ json { { "type", "blockdev" }, { "path", app + "blk" } } }),
            "not a file, folder" },
        { "two top-level folders", json::array({ file(app + "a", "a"), file("Other.app/b", "b") }),
            "more than one top-level folder" },
        { "top-level file", json::array({ file("Quill.app", "x") }), "not a folder" },
        { "duplicate entry", json::array({ file(app + "a", "1"), file(app + "a", "2") }), "appears twice" },
        { "folder over a file", json::array({ file(app + "a", "1"), folder(app + "a") }), "another kind of entry" },
        { "no entries", json::array(), "holds no bundle folder" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto installed = install_archive(c.entries);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
        expect_untouched();
    }
}

TEST_F(Install, RefusesDecompressionBombs)
{
    UnpackLimits limits;
    limits.max_total_bytes = 1024 * 1024;
    limits.max_entries = 50;
    auto big = install_archive(
        json::array({ json { { "type", "file" }, { "path", "Quill.app/big" }, { "size", 4 * 1024 * 1024 } } }), limits);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("size limit"), std::string::npos) << big.error();
    expect_untouched();

    json many = json::array();
    for (int i = 0; i < 600; ++i)
        many.push_back(file("Quill.app/f" + std::to_string(i), std::string(2000, 'x')));
    limits.max_entries = UnpackLimits {}.max_entries;
    auto total = install_archive(many, limits);
    ASSERT_FALSE(total);
    EXPECT_NE(total.error().find("size limit"), std::string::npos) << total.error();
    expect_untouched();

    limits.max_total_bytes = UnpackLimits {}.max_total_bytes;
    limits.max_entries = 50;
    auto count = install_archive(many, limits);
    ASSERT_FALSE(count);
    EXPECT_NE(count.error().find("more entries than allowed"), std::string::npos) << count.error();
    expect_untouched();
}

TEST_F(Install, RefusesWhatIsNotAGzipTar)
{
    auto plain = install_archive(json::array({ file("Quill.app/a", "a") }), {}, false);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "the update archive is not gzip-compressed");
    expect_untouched();

    const std::string garbage = "\x1f\x8b not really gzip";
    InstallOptions options;
    auto broken = install_bundle(std::vector<uint8_t>(garbage.begin(), garbage.end()), bundle, options);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
    expect_untouched();
}

TEST_F(Install, InstallRefusesBytesThatWereNotVerified)
{
    UpdaterSettings settings;
    settings.endpoints = { "https://u.example/" };
    settings.pubkey = "k";
    RunningApp app { "0.1.4", "linux", "x86_64", "app", bundle, "t/1", std::nullopt };
    auto checker = Checker::build(settings, app);
    ASSERT_TRUE(checker);
    fs::path archive = dir / "update.tar.gz";
    make_tar(archive, json::array({ file("Quill.app/a", "a") }));
    auto installed = install(*checker, read_bytes(archive));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the update archive was not verified before the install");
    expect_untouched();
}

// The hidden temporary folders beside the bundle.
std::vector<fs::path> temp_folders_in(const fs::path& parent)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(parent)) {
        if (entry.path().filename().string().starts_with(".Quill.app.update-"))
            found.push_back(entry.path());
    }
    return found;
}

TEST_F(Install, KeepsThePreviousBundleUntilItIsRemoved)
{
    fs::path archive = dir / "update.tar.gz";
    make_tar(archive, json::array({ file("Quill.app/Contents/MacOS/quill", "new program", 0755) }));
    auto previous = install_bundle(read_bytes(archive), bundle, {});
    ASSERT_TRUE(previous) << previous.error();
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "quill"), "new program");
    ASSERT_TRUE(previous->kept());
    auto temps = temp_folders_in(parent);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(snapshot(temps[0] / "Quill.app"), before);

    previous->remove();
    EXPECT_FALSE(previous->kept());
    EXPECT_EQ(names_in(parent), entries_before);
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "quill"), "new program");
    auto again = previous->put_back();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), text::previous_not_kept);
}

TEST_F(Install, PutsThePreviousBundleBack)
{
    fs::path archive = dir / "update.tar.gz";
    make_tar(archive, json::array({ file("Quill.app/Contents/MacOS/quill", "new program", 0755) }));
    auto previous = install_bundle(read_bytes(archive), bundle, {});
    ASSERT_TRUE(previous) << previous.error();
    auto back = previous->put_back();
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(previous->kept());
    expect_untouched(); // the new tree went with the temporary folder
}

TEST_F(Install, PutsBackABundleThatWasMovedRatherThanExchanged)
{
    // What the two-step move leaves where the file system cannot exchange:
    // the new bundle in place, the previous one in the temporary folder.
    const fs::path temp = parent / ".Quill.app.update-moved";
    fs::create_directories(temp);
    fs::rename(bundle, temp / "previous");
    fs::create_directories(bundle);
    write_text(bundle / "new", "new");
    PreviousBundle previous(bundle, temp, temp / "previous", PreviousBundle::Placed::Moved);
    auto back = previous.put_back();
    ASSERT_TRUE(back) << back.error();
    expect_untouched();
}

TEST_F(Install, WhenThePreviousBundleCannotComeBackTheNewOneStays)
{
    fs::path archive = dir / "update.tar.gz";
    make_tar(archive, json::array({ file("Quill.app/Contents/MacOS/quill", "new program", 0755) }));
    auto previous = install_bundle(read_bytes(archive), bundle, {});
    ASSERT_TRUE(previous) << previous.error();
    auto temps = temp_folders_in(parent);
    ASSERT_EQ(temps.size(), 1u);
    // Something else took the previous bundle away meanwhile.
    fs::rename(temps[0] / "Quill.app", temps[0] / "elsewhere");
    auto back = previous->put_back();
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), text::fill(text::put_back_failed, (temps[0] / "Quill.app").string()));
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "quill"), "new program");
    // Nothing is removed that the error may point to.
    previous = PreviousBundle();
    EXPECT_TRUE(fs::exists(temps[0] / "elsewhere"));
    fs::remove_all(temps[0]);
}

TEST(PreviousBundle, AnEmptyOneHasNothingToPutBack)
{
    PreviousBundle nothing;
    EXPECT_FALSE(nothing.kept());
    nothing.remove();
    auto back = nothing.put_back();
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), text::previous_not_kept);
}

TEST(BundleSwap, ExchangesTwoFolders)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_text(dir / "a" / "which", "a");
    write_text(dir / "b" / "which", "b");
    EXPECT_EQ(exchange_paths(dir / "a", dir / "b"), SwapOutcome::Done);
    EXPECT_EQ(read_text(dir / "a" / "which"), "b");
    ASSERT_TRUE(run_swap_helper(dir / "a", dir / "b"));
    EXPECT_EQ(read_text(dir / "a" / "which"), "a");
    EXPECT_EQ(exchange_paths(dir / "a", dir / "missing"), SwapOutcome::Failed);
}

TEST(BundleSwap, RestoresThePreviousBundleWhenTheMoveFails)
{
    std::vector<std::string> moves;
    auto failing_at = [&](size_t failing) {
        return [&, failing](const fs::path& from, const fs::path& to) {
            moves.push_back(from.filename().string() + ">" + to.filename().string());
            return moves.size() != failing && !(failing == 23 && moves.size() >= 2);
        };
    };
    EXPECT_TRUE(move_with_restore("/x/App.app", "/t/App.app", "/t/previous", failing_at(0)));
    EXPECT_EQ(moves, (std::vector<std::string> { "App.app>previous", "App.app>App.app" }));

    moves.clear();
    EXPECT_EQ(move_with_restore("/x/App.app", "/t/App.app", "/t/previous", failing_at(1)).error(), text::move_failed);
    EXPECT_EQ(moves.size(), 1u);

    moves.clear();
    EXPECT_EQ(move_with_restore("/x/App.app", "/t/App.app", "/t/previous", failing_at(2)).error(), text::move_failed);
    EXPECT_EQ(moves, (std::vector<std::string> { "App.app>previous", "App.app>App.app", "previous>App.app" }));

    moves.clear();
    EXPECT_EQ(move_with_restore("/x/App.app", "/t/App.app", "/t/previous", failing_at(23)).error(),
        "failed to install the update and to restore the previous app, which was left at /t/previous");
}

TEST(BundleSwap, TheHelperChecksItsPaths)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_text(dir / "file", "x");
    fs::create_directory_symlink(dir / "a", dir / "link");
    const std::pair<fs::path, fs::path> refused[] = {
        { "a", dir / "b" },
        { dir / "a", dir / "b" / ".." / "a" },
        { dir / "." / "a", dir / "b" },
        { dir / "a", dir / "missing" },
        { dir / "a", dir / "file" },
        { dir / "link", dir / "b" },
        { "/", dir / "b" },
        { dir / "a/", dir / "b" },
    };
    for (const auto& [a, b] : refused) {
        SCOPED_TRACE(a.string() + " " + b.string());
        EXPECT_FALSE(check_swap_paths(a, b));
        EXPECT_FALSE(run_swap_helper(a, b));
    }
    EXPECT_TRUE(check_swap_paths(dir / "a", dir / "b"));
    // /proc is another file system.
    EXPECT_EQ(check_swap_paths(dir / "a", "/proc/sys").error(), text::other_mount);
}

} // namespace

namespace {

// A stand-in for pkexec on PATH: records its arguments and standard input,
// then runs the command (as this user) or answers the exit status asked for.
class FakePkexec {
public:
    explicit FakePkexec(int status)
    {
        fs::path script = dir / "pkexec";
        write_text(script,
            "#!/bin/sh\n"
            "printf '%s\\n' \"$@\" > '"
                + (dir / "args").string() + "'\nreadlink /proc/self/fd/0 > '" + (dir / "stdin").string() + "'\n"
                + (status == 0 ? "exec \"$@\"\n" : "exit " + std::to_string(status) + "\n"));
        fs::permissions(script, fs::perms::owner_all);
        m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir.path().string() + ":" + m_old_path).c_str(), 1);
    }
    ~FakePkexec() { ::setenv("PATH", m_old_path.c_str(), 1); }
    std::string args() const { return read_text(dir / "args"); }
    std::string stdin_target() const { return read_text(dir / "stdin"); }

    TempDir dir;

private:
    std::string m_old_path;
};

TEST(BundleSwap, AsksForAdministratorRightsThroughPkexecOnly)
{
    const fs::path helper = fs::path(QUILLABERG_BINARY_DIR) / "platform" / "update" / "bundle-swap";
    TempDir apps;
    fs::create_directories(apps / "App.app");
    fs::create_directories(apps / "new");
    write_text(apps / "App.app" / "which", "old");
    write_text(apps / "new" / "which", "new");

    {
        FakePkexec pkexec(0);
        auto swapped = exchange_as_administrator(helper, apps / "App.app", apps / "new");
        ASSERT_TRUE(swapped) << swapped.error();
        EXPECT_EQ(read_text(apps / "App.app" / "which"), "new");
        EXPECT_EQ(pkexec.args(),
            helper.string() + "\n" + (apps / "App.app").string() + "\n" + (apps / "new").string() + "\n");
        EXPECT_EQ(pkexec.stdin_target(), "/dev/null\n"); // no password ever passes through us
    }
    struct Case {
        int status;
        std::string error;
    };
    const Case cases[] = {
        { 126, "the administrator authentication was cancelled or refused" },
        { 127, "no authentication agent answered the request for administrator rights" },
        { 1, std::string(text::move_failed) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakePkexec pkexec(c.status);
        auto swapped = exchange_as_administrator(helper, apps / "App.app", apps / "new");
        ASSERT_FALSE(swapped);
        EXPECT_EQ(swapped.error(), c.error);
        EXPECT_EQ(read_text(apps / "App.app" / "which"), "new");
    }
    // Paths are checked before anything is asked.
    FakePkexec pkexec(0);
    EXPECT_FALSE(exchange_as_administrator(helper, apps / "App.app", apps / "new" / ".." / "x"));
    EXPECT_FALSE(fs::exists(pkexec.dir / "args"));
    EXPECT_FALSE(exchange_as_administrator(apps / "missing-helper", apps / "App.app", apps / "new"));
    EXPECT_FALSE(fs::exists(pkexec.dir / "args"));
}

} // namespace

namespace {

// The whole administrator road, played by an unprivileged user ("nobody")
// whose bundle sits in a folder only root may write: the temporary folder
// goes to the system's, and the stand-in pkexec runs a set-user-ID copy of
// the real swap helper in place of the polkit prompt.
TEST(AdministratorRoad, SwapsABundleInAFolderTheUserMayNotWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing an unprivileged user needs root";
    TempDir dir;
    struct statvfs volume { };
    if (::statvfs(dir.path().c_str(), &volume) != 0 || (volume.f_flag & ST_NOSUID))
        GTEST_SKIP() << "the temporary folder does not honour set-user-ID";
    fs::permissions(dir.path(), fs::perms(0755));

    const std::string name = "AdminRoad-" + std::to_string(::getpid()) + ".app";
    const fs::path apps = dir / "apps";
    const fs::path bundle = apps / name;
    fs::create_directories(bundle);
    write_text(bundle / "which", "old");
    const fs::path archive = dir / "update.tar.gz";
    make_tar(archive, json::array({ file("Any.app/which", "new") }));

    const fs::path helper = fs::path(QUILLABERG_BINARY_DIR) / "platform" / "update" / "bundle-swap";
    const fs::path setuid_helper = dir / "setuid-swap";
    fs::copy_file(helper, setuid_helper);
    ::chmod(setuid_helper.c_str(), 04755);
    fs::create_directories(dir / "bin");
    write_text(dir / "bin" / "pkexec",
        "#!/bin/sh\n[ \"$1\" = '" + helper.string() + "' ] || exit 99\nshift\nexec '" + setuid_helper.string()
            + "' \"$@\"\n");
    fs::permissions(dir / "bin" / "pkexec", fs::perms(0755));
    fs::create_directories(dir / "out");
    fs::permissions(dir / "out", fs::perms(0777));

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string result = "could not become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
            ::setenv("TMPDIR", dir.path().parent_path().c_str(), 1);
            InstallOptions options;
            options.swap_helper = helper;
            auto installed = install_bundle(read_bytes(archive), bundle, options);
            result = installed ? "installed" : installed.error();
        }
        write_text(dir / "out" / "result", result);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(read_text(dir / "out" / "result"), "installed");
    EXPECT_EQ(read_text(bundle / "which"), "new");
    EXPECT_EQ(names_in(apps), std::vector<std::string> { name });

    // The previous bundle belongs to root and stays in the user's temporary
    // folder for the system to clean up.
    int left = 0;
    for (const auto& entry : fs::directory_iterator(dir.path().parent_path())) {
        if (entry.path().filename().string().starts_with("." + name + ".update-")) {
            EXPECT_EQ(read_text(entry.path() / name / "which"), "old");
            fs::remove_all(entry.path());
            ++left;
        }
    }
    EXPECT_EQ(left, 1);
}

} // namespace
