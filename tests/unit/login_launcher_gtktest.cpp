// Launch at login as the program uses it: the page's two operations and the
// default applied once at the first start of a released build.
#include <gtest/gtest.h>

#include <fstream>

#include "config/app_context.h"
#include "platform/app.h"
#include "src/main/login_launcher.h"
#include "src/web/home.h"
#include "temp_env.h"

namespace {

// The identifier fixes both the autostart entry's file name and the data folder holding the
// marker, so entry() and marker() are derived from it.
constexpr const char* identifier = "test.quillaberg.autostart";

class LoginLauncherTest : public testing::Test {
protected:
    // An application under `identifier` whose Home is `home`; not run.
    platform::App app_with_home(const std::string& home)
    {
        // Starts from the program's generated context and replaces only the identifier, so every
        // other setting is the program's own.
        auto context = quillaberg::generate_context({});
        context.config.identity.identifier = identifier;
        platform::AppBuilder builder;
        auto app = builder.build(std::move(context));
        EXPECT_TRUE(app) << app.error();
        app->manage(quillaberg::Home { platform::Url::parse(home).value() });
        return *app;
    }
    std::filesystem::path entry() const
    {
        // The tests that need enabling to succeed create temp.home/.config first, because without
        // it enabling fails, as the test at 105 shows.
        return temp.home / ".config/autostart" / (std::string(identifier) + ".desktop");
    }
    std::filesystem::path marker() const
    {
        return temp.home / ".local/share" / identifier / quillaberg::autostart_marker_name;
    }
    // Runs the default and answers what it wrote to standard error.
    std::string apply(const platform::App& app)
    {
        // Capturing starts before the call and is read right after it, so an empty answer means
        // the default ran without writing to standard error.
        testing::internal::CaptureStderr();
        quillaberg::apply_autostart_default(app);
        return testing::internal::GetCapturedStderr();
    }

    // Each test gets a fresh temp, whose home, root and env supply the paths and environment
    // variables used above.
    test_support::TempHome temp;
};

TEST_F(LoginLauncherTest, LauncherNamesTheApplicationTheRunningExecutableAndTheArgument)
{
    auto app = app_with_home("https://quillaberg.com/");
    auto launcher = quillaberg::login_launcher(app);
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->app_name, "Quillaberg");
    // The launcher points at the running test binary itself, so only its file name is stable
    // enough to check.
    EXPECT_EQ(std::filesystem::path(launcher->app_path).filename(), "login_launcher_gtktest");
    EXPECT_EQ(launcher->args, std::vector<std::string> { "--autostart" });
}

TEST_F(LoginLauncherTest, SetAutostartAnswersTheStateReadBack)
{
    auto app = app_with_home("http://localhost:3000/");
    std::filesystem::create_directories(temp.home / ".config");
    EXPECT_EQ(quillaberg::autostart_enabled(app).value(), false);
    // Each state is set twice: the repeated call answers the same state, so enabling or disabling
    // again is harmless.
    EXPECT_EQ(quillaberg::set_autostart(app, true).value(), true);
    EXPECT_EQ(quillaberg::set_autostart(app, true).value(), true);
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_EQ(quillaberg::autostart_enabled(app).value(), true);
    EXPECT_EQ(quillaberg::set_autostart(app, false).value(), false);
    EXPECT_EQ(quillaberg::set_autostart(app, false).value(), false);
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(LoginLauncherTest, ReleasedBuildAppliesTheDefaultOnceAndNeverAgain)
{
    auto app = app_with_home("https://quillaberg.com/");
    std::filesystem::create_directories(temp.home / ".config");
    // The first start of a released build writes both the entry and an empty marker.
    EXPECT_EQ(apply(app), "");
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(std::filesystem::file_size(marker()), 0u);

    // The user's later choice sticks: the marker stops the default.
    std::filesystem::remove(entry());
    // Removing the entry stands for the user turning autostart off; the marker remains, so apply
    // leaves it off.
    EXPECT_EQ(apply(app), "");
    EXPECT_FALSE(std::filesystem::exists(entry()));

    // Without the marker the next start enables it again.
    std::filesystem::remove(marker());
    EXPECT_EQ(apply(app), "");
    EXPECT_TRUE(std::filesystem::exists(entry()));
}

TEST_F(LoginLauncherTest, DevelopmentBuildTouchesNoFile)
{
    // Each of these homes counts as development: localhost, a non-default port, and http in place
    // of https.
    for (const char* home : { "http://localhost:3000/", "https://quillaberg.com:8443/", "http://quillaberg.com/" }) {
        auto app = app_with_home(home);
        std::filesystem::create_directories(temp.home / ".config");
        EXPECT_EQ(apply(app), "");
        EXPECT_FALSE(std::filesystem::exists(entry())) << home;
        // Not even the data folder is created, so the build kind is checked before the marker is
        // looked for.
        EXPECT_FALSE(std::filesystem::exists(temp.home / ".local")) << home;
    }
}

TEST_F(LoginLauncherTest, FailedEnablingLeavesNoMarkerSoTheNextStartTriesAgain)
{
    auto app = app_with_home("https://quillaberg.com/");
    // No ~/.config: the autostart folder's parent is missing.
    EXPECT_EQ(apply(app), "자동 시작을 켜지 못했다: No such file or directory (os error 2)\n");
    // Enabling failed, so no marker is written, and the next apply tries again once .config
    // exists.
    EXPECT_FALSE(std::filesystem::exists(marker()));
    std::filesystem::create_directories(temp.home / ".config");
    EXPECT_EQ(apply(app), "");
    EXPECT_TRUE(std::filesystem::exists(marker()));
}

TEST_F(LoginLauncherTest, AnUncreatableDataFolderIsReported)
{
    auto app = app_with_home("https://quillaberg.com/");
    std::ofstream(temp.root / "file") << "";
    // A regular file stands where the data folder's parent should be, so creating the data folder
    // fails with a not-a-directory error.
    temp.env.set("XDG_DATA_HOME", (temp.root / "file" / "data").string());
    EXPECT_EQ(apply(app), "자동 시작 기본값을 확인하지 못했다: Not a directory (os error 20)\n");
    // No entry is written, so the marker folder is checked before enabling is attempted.
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(LoginLauncherTest, AnUnwritableMarkerIsReportedAndTheEntryStays)
{
    auto app = app_with_home("https://quillaberg.com/");
    std::filesystem::create_directories(temp.home / ".config");
    std::filesystem::create_directories(marker().parent_path());
    // A folder with a child occupies the marker's path, so the marker counts as present without
    // being a file.
    std::filesystem::create_directories(marker() / "blocker");
    // A folder at the marker's place exists, so the default counts as applied.
    EXPECT_EQ(apply(app), "");
    std::filesystem::remove_all(marker());
    // After the folder is removed, the read-only parent makes writing a new marker fail.
    std::filesystem::permissions(
        marker().parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string written = apply(app);
    // Permissions are restored before any skip so that temp can be cleaned up.
    std::filesystem::permissions(marker().parent_path(), std::filesystem::perms::owner_all);
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    EXPECT_EQ(written, "자동 시작 기본값 표시를 남기지 못했다: Permission denied (os error 13)\n");
    // The entry remains because enabling comes before the marker write that failed.
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

} // namespace
