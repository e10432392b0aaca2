// Unpacking update archives made by python's tarfile, and the bundle swap:
// what is accepted lands exactly; anything refused leaves the bundle and its
// folder as they were.
#include "platform/linux/update/bundle_swap.h"
#include "platform/linux/update/install.h"
#include "platform/update/archive.h"
#include "platform/update/texts.h"
#include "platform/update/tree.h"
#include "platform/update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_test_support.h"

using namespace platform::update;
using namespace update_test;
using nlohmann::json;

namespace {

// Describes one archive entry as JSON for make_tar. Files default to mode 0644 and folders to
// 0755.
json file(const std::string& path, const std::string& content, int mode = 0644)
{
    return { { "type", "file" }, { "path", path }, { "content", content }, { "mode", mode } };
}
json folder(const std::string& path, int mode = 0755)
{
    return { { "type", "dir" }, { "path", path }, { "mode", mode } };
}
// The type is passed as given, so one helper makes both symlink and hardlink entries.
json link(const std::string& type, const std::string& path, const std::string& target)
{
    return { { "type", type }, { "path", path }, { "target", target } };
}

const std::string identifier = "com.example.quill";
// Pairs the identifier with the program name. The bundle check expects Contents/MacOS/quill to be
// executable and Contents/Info.plist to carry this identifier.
const BundleIdentity identity { identifier, "quill" };

// The two entries that make a tree a bundle of the application.
json bundle_entries(const std::string& top, const std::string& program = "new program")
{
    // The least that passes the bundle check. The program's content can be changed, so a test can
    // tell which install landed.
    return json::array({ file(top + "/Contents/Info.plist", info_plist(identifier)),
        file(top + "/Contents/MacOS/quill", program, 0755) });
}

// `entries` is taken by value, so the caller's array stays as it was while `more` is appended to
// the copy.
json with(json entries, const json& more)
{
    for (const auto& entry : more)
        entries.push_back(entry);
    return entries;
}

// Each test gets an Applications folder holding Quill.app, with an old program and a matching
// Info.plist, plus a neighbour file. The snapshot of the bundle and the list of names in the
// folder, taken here, are what expect_untouched compares against after a refusal.
class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = dir / "Applications";
        bundle = parent / "Quill.app";
        fs::create_directories(bundle / "Contents" / "MacOS");
        write_text(bundle / "Contents" / "MacOS" / "quill", "old program");
        write_text(bundle / "Contents" / "Info.plist", info_plist(identifier));
        write_text(parent / "neighbour.txt", "stays");
        before = snapshot(bundle);
        entries_before = names_in(parent);
    }

    // Packs the entries (gzip unless told otherwise) and installs them with the given limits. The
    // returned PreviousBundle is dropped when this returns, which removes the previous bundle and
    // its temporary folder, as the name check after a successful install expects.
    platform::Result<void> install_archive(const json& entries, const UnpackLimits& limits = {}, bool gzip = true)
    {
        fs::path archive = dir / "update.tar.gz";
        make_tar(archive, entries, gzip);
        InstallOptions options;
        options.identity = identity;
        options.limits = limits;
        // The previous bundle goes with the result: as after a restart.
        auto installed = install_bundle(read_bytes(archive), bundle, options);
        if (!installed)
            return platform::make_error(installed.error());
        return {};
    }

    // Installs a bundle whose program says "new program", keeping the
    // previous bundle.
    platform::Result<PreviousBundle> install_keeping()
    {
        // Returns the PreviousBundle to the caller, who then decides whether the old bundle is
        // removed, put back or simply kept.
        fs::path archive = dir / "update.tar.gz";
        make_tar(archive, bundle_entries("Quill.app"));
        InstallOptions options;
        options.identity = identity;
        return install_bundle(read_bytes(archive), bundle, options);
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
    // Comparing inodes shows the bundle folder was replaced by another directory rather than
    // refilled in place.
    struct stat old_stat { };
    ::stat(bundle.c_str(), &old_stat);
    // The archive's top-level folder has another name, yet its contents land at the bundle's own
    // path. The set-user-ID and sticky bits are dropped, a read-only folder is still filled, and
    // the two relative links stay inside the tree.
    auto installed = install_archive(json::array({
        folder("Other-Name.app", 0755), folder("Other-Name.app/Contents"),
        file("Other-Name.app/Contents/Info.plist", info_plist(identifier)),
        file("Other-Name.app/Contents/MacOS/quill", "new program", 04755), // set-user-ID is dropped
        file("Other-Name.app/Contents/MacOS/tool", "tool", 0700),
        folder("Other-Name.app/Contents/Resources", 0555), // read-only, yet filled
        file("Other-Name.app/Contents/Resources/data", "data", 0444),
        link("symlink", "Other-Name.app/Contents/MacOS/data", "../Resources/data"),
        link("symlink", "Other-Name.app/Contents/Current", "Resources"),
        folder("Other-Name.app/Contents/Empty", 01755), // sticky is dropped
    }));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(bundle),
        (std::map<std::string, std::string> {
            { "Contents", "755 dir" },
            { "Contents/Info.plist", "644 file " + info_plist(identifier) },
            { "Contents/MacOS", "755 dir" },
            { "Contents/MacOS/quill", "755 file new program" },
            { "Contents/MacOS/tool", "700 file tool" },
            { "Contents/MacOS/data", "777 link ../Resources/data" },
            { "Contents/Current", "777 link Resources" },
            { "Contents/Resources", "555 dir" },
            { "Contents/Resources/data", "444 file data" },
            { "Contents/Empty", "755 dir" },
        }));
    // Reading through the link proves that its relative target resolves within the installed
    // bundle.
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "data"), "data");
    EXPECT_EQ(names_in(parent), entries_before); // the previous bundle and the temporary folder are gone
    struct stat new_stat { };
    ::stat(bundle.c_str(), &new_stat);
    EXPECT_NE(new_stat.st_ino, old_stat.st_ino);
}

// A signed archive may still carry modes that would let other users change
// the installed program, or run it with another user's rights: the bundle
// keeps its owner's bits and read and execute for everyone else.
TEST_F(Install, InstallsNoModeThatOthersCouldWriteOrThatSetsAnId)
{
    // Every mode installed equals the archive's mode ANDed with 0755. For example, 0777 gives 755,
    // 02750 gives 750, 0070 gives 050 (shown as "50") and 01777 gives 755. The bundle's own top
    // folder goes from 0777 to 0755 by the same rule.
    auto installed = install_archive(json::array({
        folder("Quill.app", 0777),
        folder("Quill.app/Contents", 0777),
        file("Quill.app/Contents/Info.plist", info_plist(identifier), 0666),
        folder("Quill.app/Contents/MacOS", 02775),
        file("Quill.app/Contents/MacOS/quill", "new program", 0777),
        file("Quill.app/Contents/MacOS/set-user-id", "tool", 04777),
        file("Quill.app/Contents/MacOS/set-group-id", "tool", 02750),
        file("Quill.app/Contents/MacOS/group-only", "tool", 0070),
        file("Quill.app/Contents/MacOS/own-only", "tool", 0600),
        folder("Quill.app/Contents/Shared", 01777),
    }));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(bundle),
        (std::map<std::string, std::string> {
            { "Contents", "755 dir" },
            { "Contents/Info.plist", "644 file " + info_plist(identifier) },
            { "Contents/MacOS", "755 dir" },
            { "Contents/MacOS/quill", "755 file new program" },
            { "Contents/MacOS/set-user-id", "755 file tool" },
            { "Contents/MacOS/set-group-id", "750 file tool" },
            { "Contents/MacOS/group-only", "50 file tool" },
            { "Contents/MacOS/own-only", "600 file tool" },
            { "Contents/Shared", "755 dir" },
        }));
    struct stat root { };
    ASSERT_EQ(::lstat(bundle.c_str(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0755u);
}

TEST_F(Install, AcceptsADotPrefixAndMissingFolderEntries)
{
    // A "." entry and "./" prefixes are accepted. Contents and Contents/MacOS have no entries of
    // their own and are created with mode 0755.
    auto installed = install_archive(json::array({
        folder("."),
        file("./Quill.app/Contents/MacOS/quill", "new", 0755),
        file("./Quill.app/Contents/Info.plist", info_plist(identifier)),
    }));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(bundle),
        (std::map<std::string, std::string> { { "Contents", "755 dir" }, { "Contents/MacOS", "755 dir" },
            { "Contents/MacOS/quill", "755 file new" },
            { "Contents/Info.plist", "644 file " + info_plist(identifier) } }));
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
    // Each case must fail, with its text somewhere in the error, and leave the bundle and its
    // folder exactly as they were.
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
    // First, one entry whose declared size is 4 MiB is run against a 1 MiB total. Next, 600 × 2000
    // = 1,200,000 bytes goes over 1,048,576 while the entry limit is back at its default. Last,
    // the same 600 entries with the default total and a limit of 50 entries fail on the count
    // instead.
    limits.max_total_bytes = uint64_t { 1024 } * 1024;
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
    // The same entries without gzip are refused with an exact text.
    auto plain = install_archive(json::array({ file("Quill.app/a", "a") }), {}, false);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "the update archive is not gzip-compressed");
    expect_untouched();

    const std::string garbage = "\x1f\x8b not really gzip";
    InstallOptions options;
    options.identity = identity;
    // A buffer that is not a readable archive only needs to fail with some text.
    auto broken = install_bundle(std::vector<uint8_t>(garbage.begin(), garbage.end()), bundle, options);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
    expect_untouched();
}

// A GNU tar whose long-name record is cut short: libarchive reports such
// headers without an error text of its own.
TEST_F(Install, RefusesDamagedHeadersWithAText)
{
    // The script writes a GNU-format tar holding a folder and a 150-character file name, then
    // gzips only its first N bytes. A 150-character name is longer than the 100-byte name field of
    // a header, so it travels in a long-name record.
    const fs::path script = dir / "cut_tar.py";
    write_text(script,
        "import gzip, io, sys, tarfile\n"
        "out = io.BytesIO()\n"
        "with tarfile.open(fileobj=out, mode='w', format=tarfile.GNU_FORMAT) as tar:\n"
        "    folder = tarfile.TarInfo('./Quill.app/'); folder.type = tarfile.DIRTYPE; tar.addfile(folder)\n"
        "    item = tarfile.TarInfo('./Quill.app/' + 'n' * 150); item.size = 3\n"
        "    tar.addfile(item, io.BytesIO(b'abc'))\n"
        "open(sys.argv[1], 'wb').write(gzip.compress(out.getvalue()[:int(sys.argv[2])]))\n");
    // With 512-byte blocks, the folder's header takes bytes 0–511, the long-name header 512–1023,
    // the name data 1024–1535 and the item's header from 1536. The first three cuts end inside the
    // name data and the last inside the item's header.
    for (int cut : { 1024 + 1, 1024 + 150, 1024 + 511, 1536 + 100 }) {
        SCOPED_TRACE(cut);
        const fs::path archive = dir / "cut.tar.gz";
        run("/usr/bin/python3 " + quote(script.string()) + " " + quote(archive.string()) + " " + std::to_string(cut));
        InstallOptions options;
        // No identity is set here. The expected failure is the read error, whose text must add
        // more than the fixed prefix.
        auto installed = install_bundle(read_bytes(archive), bundle, options);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with("could not read the update archive: ")) << installed.error();
        EXPECT_GT(installed.error().size(), std::string_view("could not read the update archive: ").size());
        expect_untouched();
    }
}

TEST_F(Install, InstallRefusesBytesThatWereNotVerified)
{
    UpdaterSettings settings;
    settings.endpoints = { "https://u.example/" };
    settings.pubkey = "k";
    RunningApp app { "0.1.4", "linux", "x86_64", "app", bundle, "t/1", std::nullopt, {}, identity };
    auto checker = Checker::build(settings, app);
    ASSERT_TRUE(checker);
    fs::path archive = dir / "update.tar.gz";
    make_tar(archive, bundle_entries("Quill.app"));
    // The checker was never asked to verify these bytes, so install() refuses them with a fixed
    // text before anything changes.
    auto installed = install(*checker, read_bytes(archive));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the update archive was not verified before the install");
    expect_untouched();
}

TEST_F(Install, RefusesATreeThatIsNotABundleOfThisApplication)
{
    const std::string app = "Quill.app/Contents/";
    const json plist = file(app + "Info.plist", info_plist(identifier));
    const json program = file(app + "MacOS/quill", "new", 0755);
    struct Case {
        const char* what;
        json entries;
        std::string error;
    };
    // Every failure in this test is compared as a whole text: either the program is missing or not
    // an executable file, or the Info.plist does not carry the identifier. A link in either place
    // counts as missing.
    const std::string refused = "the update is not a bundle of this application: ";
    const std::string no_program = refused + "it holds no executable file at Contents/MacOS/quill";
    const std::string no_identifier = refused + "its Contents/Info.plist does not carry the identifier " + identifier;
    const Case cases[] = {
        { "no program", json::array({ plist, file(app + "MacOS/other", "x", 0755) }), no_program },
        { "a program that is not executable", json::array({ plist, file(app + "MacOS/quill", "x", 0644) }),
            no_program },
        { "a folder in the program's place", json::array({ plist, folder(app + "MacOS/quill") }), no_program },
        { "a link in the program's place",
            json::array({ plist, file(app + "MacOS/real", "x", 0755), link("symlink", app + "MacOS/quill", "real") }),
            no_program },
        { "no Info.plist", json::array({ program }), no_identifier },
        { "another identifier", json::array({ program, file(app + "Info.plist", info_plist("com.example.other")) }),
            no_identifier },
        { "an Info.plist that is not one", json::array({ program, file(app + "Info.plist", "com.example.quill") }),
            no_identifier },
        { "a link in the Info.plist's place",
            json::array({ program, file(app + "real.plist", info_plist(identifier)),
                link("symlink", app + "Info.plist", "real.plist") }),
            no_identifier },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto installed = install_archive(c.entries);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        expect_untouched();
    }
}

// A write that fails while the tree is unpacked, from a file-size limit or
// a full file system, fails the install with the system's text and changes
// nothing.
TEST_F(Install, AFailedWriteChangesNothing)
{
    struct Case {
        const char* what;
        bool small_file_system;
        std::string error_part;
    };
    const Case cases[] = {
        { "file size limit", false, "File too large" },
        { "full file system", true, "No space left on device" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Mounting needs root. Without it, that case is reported on stderr and skipped.
        if (c.small_file_system && ::geteuid() != 0) {
            std::cerr << "mounting a small file system needs root; skipped\n";
            continue;
        }
        fs::path archive = dir / "update.tar.gz";
        // The extra 2 << 20 = 2 MiB entry is larger than both the 1 MiB file-size limit and the 1
        // MiB tmpfs.
        make_tar(archive,
            with(bundle_entries("Quill.app"),
                json::array(
                    { json { { "type", "file" }, { "path", "Quill.app/Contents/big" }, { "size", 2 << 20 } } })));
        fs::create_directories(dir / "out");
        // In a child, so that the limit and the mount stay there.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child writes its outcome to a file for the parent to read. Its limit and mount
        // namespace vanish with it, and _exit ends it without running exit handlers or flushing
        // stdio.
        if (child == 0) {
            std::string result;
            if (c.small_file_system) {
                const fs::path small = dir / "small";
                fs::create_directories(small);
                // A new mount namespace, with / made private recursively, keeps the tmpfs mount
                // from reaching the parent's namespace.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
                    result = "could not mount a small file system";
                } else {
                    // Copying the Applications folder puts the bundle and its folder on the small
                    // file system. That copy is checked in the child, because the parent's
                    // expect_untouched sees only the originals.
                    fs::copy(parent, small / "Applications", fs::copy_options::recursive);
                    const fs::path small_bundle = small / "Applications" / "Quill.app";
                    auto before_small = snapshot(small_bundle);
                    auto names_before = names_in(small / "Applications");
                    InstallOptions options;
                    options.identity = identity;
                    auto installed = install_bundle(read_bytes(archive), small_bundle, options);
                    result = installed ? "installed" : installed.error();
                    if (snapshot(small_bundle) != before_small || names_in(small / "Applications") != names_before)
                        result += " (and the bundle or its folder changed)";
                }
            } else {
                ::signal(SIGXFSZ, SIG_IGN);
                // SIGXFSZ is ignored above, so a write past this 1 MiB limit fails with EFBIG,
                // "File too large", instead of ending the child.
                struct rlimit limit {
                    1 << 20, 1 << 20
                };
                ::setrlimit(RLIMIT_FSIZE, &limit);
                InstallOptions options;
                options.identity = identity;
                auto installed = install_bundle(read_bytes(archive), bundle, options);
                result = installed ? "installed" : installed.error();
            }
            write_text(dir / "out" / "result", result);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string result = read_text(dir / "out" / "result");
        // The text checks cover both cases. expect_untouched also covers the real bundle, which
        // the file-size case installs into.
        EXPECT_TRUE(result.starts_with("could not write")) << result;
        EXPECT_NE(result.find(c.error_part), std::string::npos) << result;
        expect_untouched();
    }
}

// Temporary folders of installs that ended before cleaning up go at the
// next install; one whose install still runs (its lock held) stays, as do
// other bundles' folders and other entries. Only a folder of the install's
// own kind goes: this user's, mode 0700, with a lock file of this user; a
// folder that merely carries such a name stays, whatever it holds.
TEST_F(Install, RemovesTheLeftoversOfEndedInstallsAndNothingElse)
{
    enum class Lock { File, None, Link, Folder };
    // Makes a temporary folder with a partial bundle whose Contents is read-only. The lock is a
    // file, nothing, a symlink or a folder, and the folder's mode is set last.
    auto leftover = [&](const std::string& name, Lock lock, int mode = 0700) {
        fs::create_directories(parent / name / "Quill.app" / "Contents" / "Resources");
        write_text(parent / name / "Quill.app" / "Contents" / "Resources" / "part", "partial");
        fs::permissions(parent / name / "Quill.app" / "Contents", fs::perms(0555)); // read-only, yet removed
        if (lock == Lock::File)
            write_text(parent / name / "lock", "");
        else if (lock == Lock::Link)
            fs::create_symlink(dir / "elsewhere", parent / name / "lock");
        else if (lock == Lock::Folder)
            fs::create_directory(parent / name / "lock");
        fs::permissions(parent / name, fs::perms(mode));
    };
    write_text(dir / "elsewhere", "");
    // Only Aa0001 goes: it has a lock file, mode 0700 and no holder. The others stay: Aa0002 has
    // no lock, Aa0004 is 0755, Aa0005 and Aa0006 have a link and a folder as lock, Held01 is
    // locked, one belongs to another bundle, "toolong" has seven suffix characters where the
    // others have six, and Link01 is a link.
    leftover(".Quill.app.update-Aa0001", Lock::File);
    leftover(".Quill.app.update-Aa0002", Lock::None); // not made by an install
    leftover(".Quill.app.update-Aa0004", Lock::File, 0755);
    leftover(".Quill.app.update-Aa0005", Lock::Link);
    leftover(".Quill.app.update-Aa0006", Lock::Folder);
    leftover(".Quill.app.update-Held01", Lock::File);
    leftover(".Other.app.update-Aa0003", Lock::File);
    leftover(".Quill.app.update-toolong", Lock::File);
    fs::create_directory_symlink(parent / ".Quill.app.update-Held01", parent / ".Quill.app.update-Link01");
    if (::geteuid() == 0) {
        // Another user's folder of the install's kind.
        leftover(".Quill.app.update-Nobody", Lock::File);
        run("chown -R 65534:65534 " + quote((parent / ".Quill.app.update-Nobody").string()));
    }
    // This process holds an exclusive flock on Held01's lock during the install, like a running
    // install would.
    int held = ::open((parent / ".Quill.app.update-Held01" / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Everything present now except Aa0001. install_archive drops its own previous bundle, so it
    // adds no temporary folder.
    auto expected = names_in(parent);
    expected.erase(std::find(expected.begin(), expected.end(), ".Quill.app.update-Aa0001"));

    ASSERT_TRUE(install_archive(bundle_entries("Quill.app")));
    ::close(held);
    EXPECT_EQ(names_in(parent), expected);
    // The folders that stayed still hold their partial file, so nothing inside them was removed
    // either.
    for (const char* kept : { ".Quill.app.update-Aa0002", ".Quill.app.update-Aa0004", ".Quill.app.update-Aa0005",
             ".Quill.app.update-Aa0006", ".Quill.app.update-Held01" })
        EXPECT_EQ(read_text(parent / kept / "Quill.app" / "Contents" / "Resources" / "part"), "partial") << kept;
}

// The hidden temporary folders beside the bundle.
std::vector<fs::path> temp_folders_in(const fs::path& parent)
{
    // Matches the prefix only, so links and folders of other owners are counted too.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(parent)) {
        if (entry.path().filename().string().starts_with(".Quill.app.update-"))
            found.push_back(entry.path());
    }
    return found;
}

TEST_F(Install, KeepsThePreviousBundleUntilItIsRemoved)
{
    auto previous = install_keeping();
    ASSERT_TRUE(previous) << previous.error();
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "quill"), "new program");
    // The old bundle sits intact in the one temporary folder. remove() deletes it, leaving the
    // folder's names as at the start, and a put_back() after that fails with previous_not_kept.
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
    auto previous = install_keeping();
    ASSERT_TRUE(previous) << previous.error();
    // put_back() brings the old bundle back, and the new tree leaves with the temporary folder, so
    // both the snapshot and the names match the start.
    auto back = previous->put_back();
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(previous->kept());
    expect_untouched(); // the new tree went with the temporary folder
}

// A kept previous bundle is no leftover: another install leaves its folder
// alone while this process keeps it, and can still put it back after.
TEST_F(Install, AnotherInstallLeavesAKeptPreviousBundleAlone)
{
    auto first = install_keeping();
    ASSERT_TRUE(first) << first.error();
    auto first_temps = temp_folders_in(parent);
    ASSERT_EQ(first_temps.size(), 1u);
    // While `first` still holds its folder, this install must not take it for a leftover. The
    // folder list and its contents stay the same, and put_back() then restores the original over
    // the newer program.
    ASSERT_TRUE(install_archive(bundle_entries("Quill.app", "newer program")));
    EXPECT_EQ(temp_folders_in(parent), first_temps);
    EXPECT_EQ(snapshot(first_temps[0] / "Quill.app"), before);
    auto back = first->put_back();
    ASSERT_TRUE(back) << back.error();
    expect_untouched();
}

// A process that ends while it keeps the previous bundle leaves its folder
// behind, unlocked; the next install removes it.
TEST_F(Install, ThePreviousBundleOfAnEndedProcessIsALeftover)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps the previous bundle and leaves by _exit, so PreviousBundle's destructor
    // never runs and its folder stays. The exit status is 0 only if the bundle was kept.
    if (child == 0) {
        auto previous = install_keeping();
        ::_exit(previous && previous->kept() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(temp_folders_in(parent).size(), 1u);

    // The folder is now unlocked, so the next install removes it while installing the newer
    // program.
    ASSERT_TRUE(install_archive(bundle_entries("Quill.app", "newer program")));
    EXPECT_TRUE(temp_folders_in(parent).empty());
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "quill"), "newer program");
}

TEST_F(Install, PutsBackABundleThatWasMovedRatherThanExchanged)
{
    // What the two-step move leaves where the file system cannot exchange:
    // the new bundle in place, the previous one in the temporary folder.
    UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent_fd.valid());
    int error = 0;
    auto slot = TempSlot::make(parent_fd.get(), parent, "Quill.app", error);
    ASSERT_TRUE(slot) << slot.error();
    const fs::path temp = slot->path();
    fs::rename(bundle, temp / "previous");
    fs::create_directories(bundle);
    write_text(bundle / "new", "new");
    PreviousBundle previous(std::move(slot).value(), "Quill.app", bundle, PreviousBundle::Placed::Moved);
    auto back = previous.put_back();
    ASSERT_TRUE(back) << back.error();
    expect_untouched();
}

TEST_F(Install, WhenThePreviousBundleCannotComeBackTheNewOneStays)
{
    auto previous = install_keeping();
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
    // A default-constructed one keeps nothing: remove() does nothing and put_back() fails with
    // previous_not_kept.
    PreviousBundle nothing;
    EXPECT_FALSE(nothing.kept());
    nothing.remove();
    auto back = nothing.put_back();
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), text::previous_not_kept);
}

// Where the file system cannot exchange two entries, the old bundle moves
// aside and the new one in, back to back; the old one goes back when the
// second step fails, and only when that fails too does its folder stay,
// named in the error.
TEST(BundleSwap, RestoresThePreviousBundleWhenTheMoveFails)
{
    std::vector<std::string> moves;
    // failing_at(n) gives a mover that records each move as "from>to" and fails on call n. With 0
    // it never fails, and 23 makes every call from the second on fail. If call 1 fails, the
    // outcome is NotMoved. If call 2 fails, call 3 restores the old bundle. If calls 2 and 3 both
    // fail, the bundle is LeftAside, and the text names /t/previous.
    auto failing_at = [&](size_t failing) {
        return [&, failing](const Slot& from, const Slot& to) {
            moves.push_back(from.path.string() + ">" + to.path.string());
            return moves.size() != failing && !(failing == 23 && moves.size() >= 2);
        };
    };
    // The descriptors are -1 because the recording mover never touches the file system.
    const Slot bundle { -1, "App.app", "/x/App.app" };
    const Slot fresh { -1, "App.app", "/t/App.app" };
    const Slot previous { -1, "previous", "/t/previous" };
    struct Case {
        size_t failing;
        MoveOutcome outcome;
        std::vector<std::string> moves;
        std::string text;
    };
    const std::string move_failed(text::move_failed);
    const Case cases[] = {
        { 0, MoveOutcome::Done, { "/x/App.app>/t/previous", "/t/App.app>/x/App.app" }, "" },
        { 1, MoveOutcome::NotMoved, { "/x/App.app>/t/previous" }, move_failed },
        { 2, MoveOutcome::Restored, { "/x/App.app>/t/previous", "/t/App.app>/x/App.app", "/t/previous>/x/App.app" },
            move_failed },
        { 23, MoveOutcome::LeftAside, { "/x/App.app>/t/previous", "/t/App.app>/x/App.app", "/t/previous>/x/App.app" },
            "failed to install the update and to restore the previous app, which was left at /t/previous" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        moves.clear();
        MoveOutcome outcome = move_with_restore(bundle, fresh, previous, failing_at(c.failing));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(moves, c.moves);
        // A failure text exists only for outcomes other than Done. NotMoved and Restored share
        // move_failed.
        if (outcome != MoveOutcome::Done) {
            EXPECT_EQ(move_failure_text(outcome, previous), c.text);
        }
    }
}

TEST(BundleSwap, ExchangesAndRenamesEntriesOfOpenFolders)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_text(dir / "a" / "which", "a");
    write_text(dir / "b" / "which", "b");
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // After the exchange, a holds what b held. An exchange with a missing entry fails, a rename
    // onto the non-empty b is refused, and a rename to the free name c carries b's content there.
    EXPECT_EQ(exchange_slots({ folder, "a", dir / "a" }, { folder, "b", dir / "b" }), SwapOutcome::Done);
    EXPECT_EQ(read_text(dir / "a" / "which"), "b");
    EXPECT_EQ(exchange_slots({ folder, "a", dir / "a" }, { folder, "missing", dir / "missing" }), SwapOutcome::Failed);
    EXPECT_FALSE(rename_slot({ folder, "a", dir / "a" }, { folder, "b", dir / "b" })); // b is not empty
    EXPECT_TRUE(rename_slot({ folder, "a", dir / "a" }, { folder, "c", dir / "c" }));
    EXPECT_EQ(read_text(dir / "c" / "which"), "b");
    ::close(folder);
}

} // namespace
