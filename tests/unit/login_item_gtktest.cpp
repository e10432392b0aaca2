// The login launcher's files: the property list byte for byte, the XDG
// autostart entry as GIO reads it, and the registration on disk.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/login_item.h"
#include "temp_env.h"

namespace {

using platform::LoginLauncher;

std::string read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(XmlEscape, EscapesOnlyTheThreeCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        { "a&b", "a&amp;b" },
        { "<tag>", "&lt;tag&gt;" },
        { "&lt;", "&amp;lt;" },
        { "\"quotes' and\ncontrol\x01", "\"quotes' and\ncontrol\x01" },
        { "", "" },
        { "&&", "&amp;&amp;" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::xml_escape(in), out);
}

TEST(LaunchAgentPlist, MatchesTheFormatByteForByte)
{
    LoginLauncher launcher { "Quillaberg", "/Applications/Quillaberg.app/Contents/MacOS/quillaberg",
        { "--autostart" } };
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n"
                                 "  <dict>\n"
                                 "  <key>Label</key>\n"
                                 "  <string>Quillaberg</string>\n"
                                 "  <key>AssociatedBundleIdentifiers</key>\n"
                                 "  <array></array>\n"
                                 "  <key>ProgramArguments</key>\n"
                                 "  <array><string>/Applications/Quillaberg.app/Contents/MacOS/quillaberg</string>"
                                 "<string>--autostart</string></array>\n"
                                 "  <key>RunAtLoad</key>\n"
                                 "  <true/>\n"
                                 "  </dict>\n"
                                 "</plist>";
    EXPECT_EQ(platform::launch_agent_plist(launcher), expected);
}

TEST(LaunchAgentPlist, HostileNamesAndPathsStayInsideTheirStrings)
{
    LoginLauncher launcher { "A&B <x> \"q\" 'a' 100%\nnext", "/opt/a&b/<c>/d e/\"q\"/%u", { "--autostart" } };
    std::string plist = platform::launch_agent_plist(launcher);
    EXPECT_NE(plist.find("  <string>A&amp;B &lt;x&gt; \"q\" 'a' 100%\nnext</string>\n"), std::string::npos);
    EXPECT_NE(plist.find("  <array><string>/opt/a&amp;b/&lt;c&gt;/d e/\"q\"/%u</string>"
                         "<string>--autostart</string></array>\n"),
        std::string::npos);
    // The markup is exactly the format's: every "<" of the input was escaped.
    size_t tags = 0;
    for (char c : plist)
        tags += c == '<';
    EXPECT_EQ(tags, 25u);
}

TEST(LaunchAgentPath, HomeLibraryLaunchAgentsAndTheUnescapedName)
{
    test_support::TempHome temp;
    LoginLauncher launcher { "A&B", "/x", { "--autostart" } };
    EXPECT_EQ(platform::launch_agents_dir().value(), temp.home / "Library" / "LaunchAgents");
    EXPECT_EQ(platform::launch_agent_path(launcher).value(), temp.home / "Library" / "LaunchAgents" / "A&B.plist");
}

TEST(DesktopExec, QuotesByTheDesktopEntryRules)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/usr/bin/app", "/usr/bin/app" },
        { "--autostart", "--autostart" },
        { "/opt/my app/x", "\"/opt/my app/x\"" },
        { "/opt/a\"b", "\"/opt/a\\\"b\"" },
        { "/opt/$HOME/`x`", "\"/opt/\\$HOME/\\`x\\`\"" },
        { "/opt/back\\slash", "\"/opt/back\\\\slash\"" },
        { "/opt/100%", "/opt/100%%" },
        { "/opt/a b%u", "\"/opt/a b%%u\"" },
        { "/opt/a&b<c>'d'", "\"/opt/a&b<c>'d'\"" },
        { "", "\"\"" },
        // Control characters are quoted like the reserved ones and stay as they are.
        { "/opt/car\rriage", "\"/opt/car\rriage\"" },
        { "/opt/\x01start\x1f/tail", "\"/opt/\x01start\x1f/tail\"" },
        { "/opt/del\x7f", "\"/opt/del\x7f\"" },
        { "\x0b", "\"\x0b\"" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::desktop_exec_argument(in), out) << in;
}

TEST(AutostartEntry, IsTheExpectedText)
{
    LoginLauncher launcher { "Quillaberg", "/opt/Quillaberg.app/Contents/MacOS/quillaberg", { "--autostart" } };
    EXPECT_EQ(platform::autostart_desktop_entry(launcher),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Quillaberg\n"
        "Exec=/opt/Quillaberg.app/Contents/MacOS/quillaberg --autostart\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
}

// GIO reads the entry back with the same name and the same argument list.
class AutostartEntryGio : public testing::TestWithParam<std::pair<std::string, std::string>> { };

TEST_P(AutostartEntryGio, ReadsBackTheNameAndEveryArgumentUnchanged)
{
    test_support::TempHome temp;
    auto [name, relative] = GetParam();
    // GIO accepts an entry only when its program exists.
    std::string path = (temp.root / relative).string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // It records how it was started: its own path and its arguments.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$RECORD\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    LoginLauncher launcher { name, path, { "--autostart" } };
    auto file = temp.home / "entry.desktop";
    std::ofstream(file) << platform::autostart_desktop_entry(launcher);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << platform::autostart_desktop_entry(launcher);
    EXPECT_EQ(std::string(g_app_info_get_name(G_APP_INFO(info))), name);
    const char* commandline = g_app_info_get_commandline(G_APP_INFO(info));
    ASSERT_NE(commandline, nullptr);

    // GIO expands the field codes ("%%" → "%") before it splits the line.
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
        expanded.push_back(*p);
        if (p[0] == '%' && p[1] == '%')
            ++p;
    }
    g_free(exec);
    int argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr));
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    if (path.find('%') != std::string::npos)
        EXPECT_EQ(arguments, (std::vector<std::string> { "/bin/sh", "-c", "exec \"$0\" \"$@\"", path, "--autostart" }));
    else
        EXPECT_EQ(arguments, (std::vector<std::string> { path, "--autostart" }));

    // Started as a session would start it, the program sees its own path and
    // "--autostart", each one argument.
    auto record = temp.root / "record";
    temp.env.set("RECORD", record.string());
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
    for (int i = 0; i < 500 && read(record).find("--autostart") == std::string::npos; ++i)
        g_usleep(10000);
    EXPECT_EQ(read(record), path + std::string("\0--autostart\0", 13));
    g_object_unref(info);
}

INSTANTIATE_TEST_SUITE_P(HostileNamesAndPaths, AutostartEntryGio,
    testing::Values(std::pair<std::string, std::string> { "Quillaberg", "app/quillaberg" },
        std::pair<std::string, std::string> { "A & B", "my app/quillaberg" },
        std::pair<std::string, std::string> { "<x> \"q\"", "a&b/<c>/\"q\"/'s'" },
        std::pair<std::string, std::string> { " lead\\ing", "$HOME/`id`/100%/%u" },
        std::pair<std::string, std::string> { "new\nline", "new\nline/back\\slash/tab\there" },
        std::pair<std::string, std::string> { "car\rriage", "car\rriage/return\x01\x7f" },
        std::pair<std::string, std::string> { "세 번째 앱", "한글 경로/;|*?#()~" }));

// The session's own reader of autostart entries makes a unit for a program
// whose path holds a carriage return, which it refuses unquoted.
TEST(AutostartEntry, TheSessionGeneratorMakesAUnitForAPathWithACarriageReturn)
{
    const char* generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    if (access(generator, X_OK) != 0)
        GTEST_SKIP() << generator << " is not installed";
    test_support::TempHome temp;
    std::string path = (temp.root / "car\rriage" / "quillaberg").string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    auto config = temp.root / "config";
    std::filesystem::create_directories(config / "autostart");
    std::ofstream(config / "autostart" / "com.example.app.desktop")
        << platform::autostart_desktop_entry(LoginLauncher { "Quillaberg", path, { "--autostart" } });

    auto units = temp.root / "units";
    std::filesystem::create_directories(units);
    std::string config_home = "XDG_CONFIG_HOME=" + config.string();
    const char* argv[] = { generator, units.c_str(), units.c_str(), units.c_str(), nullptr };
    const char* envp[] = { config_home.c_str(), "XDG_CONFIG_DIRS=/nonexistent", nullptr };
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp), G_SPAWN_DEFAULT, nullptr,
        nullptr, nullptr, nullptr, &status, nullptr));
    std::string unit = read(units / "app-com.example.app@autostart.service");
    EXPECT_NE(unit.find("ExecStart=:\"" + (temp.root / "car\\rriage" / "quillaberg").string() + "\" --autostart\n"),
        std::string::npos)
        << unit;
}

// The program's registration against a temporary HOME.
class Registration : public testing::Test {
protected:
    test_support::TempHome temp;
    LoginLauncher launcher { "Quillaberg", "/bin/sh", { "--autostart" } };
    std::filesystem::path entry() const { return temp.home / ".config" / "autostart" / "com.example.app.desktop"; }
};

TEST_F(Registration, EnablingCreatesTheFolderAndWritesTheEntryEveryTime)
{
    std::filesystem::create_directories(temp.home / ".config");
    EXPECT_EQ(platform::login_item_registered(launcher, "com.example.app").value(), false);
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    EXPECT_EQ(read(entry()), platform::autostart_desktop_entry(launcher));
    std::ofstream(entry()) << "changed by hand";
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    EXPECT_EQ(read(entry()), platform::autostart_desktop_entry(launcher));
    EXPECT_EQ(platform::login_item_registered(launcher, "com.example.app").value(), true);
}

TEST_F(Registration, XdgConfigHomeDecidesTheFolder)
{
    temp.env.set("XDG_CONFIG_HOME", (temp.root / "cfg").string());
    std::filesystem::create_directories(temp.root / "cfg");
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    EXPECT_TRUE(std::filesystem::exists(temp.root / "cfg" / "autostart" / "com.example.app.desktop"));
}

TEST_F(Registration, AMissingParentFolderFailsAndNothingIsCreated)
{
    auto result = platform::register_login_item(launcher, "com.example.app");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(temp.home / ".config"));
}

TEST_F(Registration, TheExecutableMustExistThenBeAbsolute)
{
    std::filesystem::create_directories(temp.home / ".config");
    launcher.app_path = "/no/such/executable";
    EXPECT_EQ(platform::register_login_item(launcher, "com.example.app").error(),
        "app path doesn't exist: /no/such/executable");
    launcher.app_path = "relative/sh";
    EXPECT_EQ(
        platform::register_login_item(launcher, "com.example.app").error(), "app path doesn't exist: relative/sh");
    std::filesystem::create_directories(temp.home / "relative");
    std::ofstream(temp.home / "relative" / "sh") << "";
    std::filesystem::current_path(temp.home);
    EXPECT_EQ(
        platform::register_login_item(launcher, "com.example.app").error(), "app path is not absolute: relative/sh");
    EXPECT_FALSE(std::filesystem::exists(temp.home / ".config" / "autostart"));
}

TEST_F(Registration, DisablingWithoutAnEntryChangesNothing)
{
    EXPECT_TRUE(platform::unregister_login_item(launcher, "com.example.app"));
    EXPECT_FALSE(std::filesystem::exists(temp.home / ".config"));
}

TEST_F(Registration, DisablingRemovesTheEntry)
{
    std::filesystem::create_directories(temp.home / ".config");
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    ASSERT_TRUE(platform::unregister_login_item(launcher, "com.example.app"));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(platform::login_item_registered(launcher, "com.example.app").value(), false);
}

TEST_F(Registration, AFolderInTheEntrysPlaceCountsAsOnAndCannotBeRemovedOrWritten)
{
    std::filesystem::create_directories(entry());
    EXPECT_EQ(platform::login_item_registered(launcher, "com.example.app").value(), true);
    EXPECT_EQ(platform::unregister_login_item(launcher, "com.example.app").error(), "Is a directory (os error 21)");
    EXPECT_EQ(platform::register_login_item(launcher, "com.example.app").error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(entry()));
}

TEST_F(Registration, ADanglingLinkCountsAsOff)
{
    std::filesystem::create_directories(entry().parent_path());
    std::filesystem::create_symlink(temp.home / "gone", entry());
    EXPECT_EQ(platform::login_item_registered(launcher, "com.example.app").value(), false);
}

TEST(ExecutablePath, IsTheRunningProgramsAbsolutePath)
{
    auto path = platform::current_executable_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->front(), '/');
    EXPECT_TRUE(std::filesystem::exists(*path));
    EXPECT_EQ(std::filesystem::path(*path).filename(), "login_item_gtktest");
}

} // namespace
