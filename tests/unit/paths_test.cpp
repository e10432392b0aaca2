// The home folder and the XDG folders under it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "platform/paths.h"
#include "temp_env.h"

namespace {

// Looks up the passwd entry for the real user id and returns its home directory, or an empty
// string when there is no entry or no directory, so the fallback test below can predict either
// outcome.
std::string database_home()
{
    passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(HomeDir, HomeVariableWins)
{
    test_support::TempHome temp;
    EXPECT_EQ(platform::home_dir().value(), temp.home);
}

TEST(HomeDir, EmptyOrUnsetHomeFallsBackToTheUserDatabase)
{
    test_support::ScopedEnv env;
    // Runs twice, with HOME set to an empty string and then with an empty optional, and both must
    // lead to the same fallback.
    for (std::optional<std::string> value : { std::optional<std::string>(""), std::optional<std::string>() }) {
        env.set("HOME", value);
        auto home = platform::home_dir();
        // With no home in the user database, home_dir must fail with exactly this message instead
        // of returning an empty path.
        if (database_home().empty()) {
            ASSERT_FALSE(home);
            EXPECT_EQ(home.error(), "Failed to find home directory");
        } else {
            EXPECT_EQ(home.value(), database_home());
        }
    }
}

TEST(XdgDirs, AbsoluteVariablesWinRelativeOnesAreIgnored)
{
    test_support::TempHome temp;
    EXPECT_EQ(platform::user_config_dir().value(), temp.home / ".config");
    EXPECT_EQ(platform::user_data_dir().value(), temp.home / ".local/share");
    EXPECT_EQ(platform::app_data_dir("com.example.app").value(), temp.home / ".local/share/com.example.app");

    // Absolute XDG values replace the defaults under home, and app_data_dir appends the id to the
    // data folder, e.g. /elsewhere/data/com.example.app.
    temp.env.set("XDG_CONFIG_HOME", "/elsewhere/config");
    temp.env.set("XDG_DATA_HOME", "/elsewhere/data");
    EXPECT_EQ(platform::user_config_dir().value(), "/elsewhere/config");
    EXPECT_EQ(platform::app_data_dir("com.example.app").value(), "/elsewhere/data/com.example.app");

    // A relative config value and an empty data value are both ignored, so the defaults under home
    // return.
    temp.env.set("XDG_CONFIG_HOME", "relative/config");
    temp.env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(platform::user_config_dir().value(), temp.home / ".config");
    EXPECT_EQ(platform::user_data_dir().value(), temp.home / ".local/share");
}

} // namespace
