// The login launcher's files: the property list byte for byte, the XDG
// autostart entry as GIO, desktop-file-validate and systemd read it, and the
// registration on disk.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/login_item.h"
#include "platform/utf8.h"
#include "temp_env.h"

namespace {

using platform::LoginLauncher;

std::string read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` to its end, with `env` in place of this process's environment
// when given, and answers its wait status and what it wrote.
Outcome run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = std::nullopt)
{
    std::vector<char*> args;
    for (auto& argument : argv)
        args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<char*> variables;
    if (env) {
        for (auto& variable : *env)
            variables.push_back(variable.data());
        variables.push_back(nullptr);
    }
    Outcome result;
    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), env ? variables.data() : nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
            &out, &err, &result.status, &error)) {
        result.err = error->message;
        g_error_free(error);
        return result;
    }
    result.out = out;
    result.err = err;
    g_free(out);
    g_free(err);
    return result;
}

// What desktop-file-validate finds wrong with the entry at `path`; empty
// when it finds nothing.
std::string validation_errors(const std::filesystem::path& path)
{
    Outcome result = run({ "desktop-file-validate", path.string() });
    return result.status == 0 ? std::string()
                              : result.out + result.err + "(status " + std::to_string(result.status) + ")";
}

// A program at `path` that records how it was started, its own path and its
// arguments each followed by a NUL, in the file that RECORD names.
void make_recorder(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$RECORD\"\n";
    std::filesystem::permissions(path,
        std::filesystem::perms::owner_all | std::filesystem::perms::others_exec | std::filesystem::perms::others_read);
}

std::string wait_for_record(const std::filesystem::path& record)
{
    for (int i = 0; i < 3000 && read(record).find("--autostart") == std::string::npos; ++i)
        g_usleep(10000);
    return read(record);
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
    EXPECT_EQ(platform::autostart_desktop_entry(launcher).value(),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Quillaberg\n"
        "Exec=/opt/Quillaberg.app/Contents/MacOS/quillaberg --autostart\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
}

// A control character that a desktop entry cannot carry, even escaped, is
// refused with the path as text.
TEST(AutostartEntry, RefusesAPathWithAControlCharacterItCannotCarry)
{
    for (std::string path :
        { "/opt/a\001b/q", "/opt/del\x7f/q", "/opt/\x1b[31m/q", "/opt/v\x0btab/q", "/opt/\x1f\xff/q" }) {
        auto entry = platform::autostart_desktop_entry(LoginLauncher { "Quillaberg", path, { "--autostart" } });
        ASSERT_FALSE(entry) << path;
        EXPECT_EQ(entry.error(), "app path holds a control character: " + platform::lossy_utf8(path));
    }
}

bool goes_through_the_shell(const std::string& path)
{
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return path.find_first_of("\\$`%\"'") != std::string::npos || !platform::is_utf8(path);
}

// desktop-file-validate finds nothing wrong with the entry, and GIO reads it
// back with the same name and starts the program with the same arguments.
class AutostartEntryGio : public testing::TestWithParam<std::pair<std::string, std::string>> { };

TEST_P(AutostartEntryGio, IsValidAndStartsTheProgramWithItsArguments)
{
    test_support::TempHome temp;
    auto [name, relative] = GetParam();
    // GIO accepts an entry only when its program exists.
    std::string path = (temp.root / relative).string();
    make_recorder(path);
    LoginLauncher launcher { name, path, { "--autostart" } };
    auto text = platform::autostart_desktop_entry(launcher);
    ASSERT_TRUE(text) << text.error();
    auto file = temp.home / "entry.desktop";
    std::ofstream(file) << *text;
    EXPECT_EQ(validation_errors(file), "") << *text;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << *text;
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
    if (goes_through_the_shell(path)) {
        // The shell gets the path in a form that holds none of its bytes.
        ASSERT_EQ(arguments.size(), 3u);
        EXPECT_EQ(arguments[0], "/bin/sh");
        EXPECT_EQ(arguments[1], "-c");
        EXPECT_EQ(arguments[2].find_first_of("\\$`%\"'"), std::string::npos) << arguments[2];
    } else {
        EXPECT_EQ(arguments, (std::vector<std::string> { path, "--autostart" }));
    }

    // Started as a session would start it, the program sees its own path and
    // "--autostart", each one argument.
    auto record = temp.root / "record";
    temp.env.set("RECORD", record.string());
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
    EXPECT_EQ(wait_for_record(record), path + std::string("\0--autostart\0", 13));
    g_object_unref(info);
}

INSTANTIATE_TEST_SUITE_P(HostileNamesAndPaths, AutostartEntryGio,
    testing::Values(std::pair<std::string, std::string> { "Quillaberg", "app/quillaberg" },
        std::pair<std::string, std::string> { "A & B", "my app/quillaberg" },
        std::pair<std::string, std::string> { "<x> \"q\"", "a&b/<c>/\"q\"/'s'" },
        std::pair<std::string, std::string> { " lead\\ing", "$HOME/`id`/100%/%u" },
        std::pair<std::string, std::string> { "new\nline", "new\nline/back\\slash/tab\there" },
        std::pair<std::string, std::string> { "back", "back\\slash/quillaberg" },
        std::pair<std::string, std::string> { "car\rriage", "car\rriage/return" },
        std::pair<std::string, std::string> { "bytes", "not \xff\xfe utf-8/it's/quillaberg" },
        std::pair<std::string, std::string> { "세 번째 앱", "한글 경로/;|*?#()~" }));

// A command line as `systemd --test` shows it: words apart by spaces, maybe
// in double quotes, with C escapes and a backslash before '\', '"', '$', '`'.
std::vector<std::string> parse_command_line(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' && !quoted) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < line.size()) {
            char escaped = line[++i];
            constexpr std::string_view letters = "abfnrtv";
            constexpr std::string_view controls = "\a\b\f\n\r\t\v";
            if (auto at = letters.find(escaped); at != std::string_view::npos) {
                word += controls[at];
            } else if (escaped == 'x' && i + 2 < line.size()) {
                word += char(std::stoi(std::string(line.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                word += escaped;
            }
        } else {
            word += c;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// The session's own reader of autostart entries, systemd's generator, turns
// the entry into a user unit; systemd itself reads the unit's command line,
// and that command line starts the program with its path and "--autostart".
class AutostartEntrySystemd : public testing::TestWithParam<std::string> { };

TEST_P(AutostartEntrySystemd, TheGeneratorsUnitStartsTheProgram)
{
    const char* generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    const char* manager = "/usr/lib/systemd/systemd";
    if (access(generator, X_OK) != 0 || access(manager, X_OK) != 0)
        GTEST_SKIP() << "systemd is not installed";
    test_support::TempHome temp;
    // systemd tests units only for a user other than root; as root it runs as
    // nobody, who must read them.
    using std::filesystem::perms;
    std::filesystem::permissions(
        temp.root, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
    std::string path = (temp.root / GetParam()).string();
    make_recorder(path);
    auto config = temp.root / "config";
    std::filesystem::create_directories(config / "autostart");
    auto text = platform::autostart_desktop_entry(LoginLauncher { "Quillaberg", path, { "--autostart" } });
    ASSERT_TRUE(text) << text.error();
    std::ofstream(config / "autostart" / "com.example.app.desktop") << *text;

    auto units = temp.root / "units";
    std::filesystem::create_directories(units);
    Outcome generated = run({ generator, units.string(), units.string(), units.string() },
        std::vector<std::string> {
            "XDG_CONFIG_HOME=" + config.string(), "XDG_CONFIG_DIRS=" + (temp.root / "none").string() });
    const std::string unit_name = "app-com.example.app@autostart.service";
    ASSERT_TRUE(std::filesystem::exists(units / unit_name)) << generated.err << *text;
    // Every user service starts after this target.
    std::ofstream(units / "basic.target") << "[Unit]\nDescription=Basic\n";
    auto runtime = temp.root / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, perms::all);
    std::vector<std::string> argv { manager, "--test", "--user", "--unit=" + unit_name, "--no-pager" };
    if (geteuid() == 0)
        argv.insert(argv.begin(), { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    Outcome tested = run(argv,
        std::vector<std::string> { "XDG_RUNTIME_DIR=" + runtime.string(), "SYSTEMD_LOG_TARGET=console",
            "SYSTEMD_UNIT_PATH=" + units.string(), "HOME=" + temp.root.string(), "PATH=/usr/bin:/bin" });
    ASSERT_EQ(tested.status, 0) << tested.err;
    // systemd warns about escapes in the unit that it does not know.
    EXPECT_EQ(tested.err.find("escape"), std::string::npos) << tested.err;
    const std::string label = "Command Line: ";
    auto at = tested.out.find(label);
    ASSERT_NE(at, std::string::npos) << tested.err;
    auto end = tested.out.find('\n', at);
    std::string line = tested.out.substr(at + label.size(), end - at - label.size());
    auto command = parse_command_line(line);
    ASSERT_FALSE(command.empty());
    // systemd would replace "$" words when it starts the command; there are none.
    for (const auto& word : command)
        EXPECT_EQ(word.find('$'), std::string::npos) << line;

    auto record = temp.root / "record";
    Outcome started = run(command, std::vector<std::string> { "RECORD=" + record.string(), "PATH=/usr/bin:/bin" });
    EXPECT_EQ(started.status, 0) << started.err << line;
    EXPECT_EQ(read(record), path + std::string("\0--autostart\0", 13)) << line;
}

INSTANTIATE_TEST_SUITE_P(HostilePaths, AutostartEntrySystemd,
    testing::Values("app/quillaberg", "my app/\"q\" 's'/a&b;c/quillaberg", "back\\slash/quillaberg",
        "ends in\\/quillaberg", "$HOME/${HOME}/`id`/quillaberg", "100%/%u/quillaberg", "car\rriage/quillaberg",
        "tab\there/new\nline/quillaberg", "not \xff\xfe utf-8/quillaberg", "한글 경로/quillaberg"));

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
    EXPECT_EQ(read(entry()), platform::autostart_desktop_entry(launcher).value());
    std::ofstream(entry()) << "changed by hand";
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    EXPECT_EQ(read(entry()), platform::autostart_desktop_entry(launcher).value());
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

TEST_F(Registration, APathWithAControlCharacterIsRefusedAndNothingIsWritten)
{
    std::filesystem::create_directories(temp.home / ".config");
    for (const char* name : { "a\001b", "del\x7f", "esc\x1b" }) {
        launcher.app_path = (temp.root / name / "quillaberg").string();
        make_recorder(launcher.app_path);
        EXPECT_EQ(platform::register_login_item(launcher, "com.example.app").error(),
            "app path holds a control character: " + launcher.app_path);
        EXPECT_FALSE(std::filesystem::exists(temp.home / ".config" / "autostart")) << name;
    }
    // An entry written before stays as it was.
    launcher.app_path = "/bin/sh";
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    std::string before = read(entry());
    launcher.app_path = (temp.root / "a\001b" / "quillaberg").string();
    EXPECT_FALSE(platform::register_login_item(launcher, "com.example.app"));
    EXPECT_EQ(read(entry()), before);
}

// The existence test looks at the bytes themselves, and the entry, valid,
// names them; the messages show them as text.
TEST_F(Registration, APathThatIsNotUtf8IsTestedAsItsBytes)
{
    std::filesystem::create_directories(temp.home / ".config");
    launcher.app_path = (temp.root / "not \xff utf-8" / "quillaberg").string();
    make_recorder(launcher.app_path);
    ASSERT_TRUE(platform::register_login_item(launcher, "com.example.app"));
    EXPECT_EQ(validation_errors(entry()), "");
    EXPECT_EQ(read(entry()), platform::autostart_desktop_entry(launcher).value());

    launcher.app_path = (temp.root / "missing \xff" / "quillaberg").string();
    EXPECT_EQ(platform::register_login_item(launcher, "com.example.app").error(),
        "app path doesn't exist: " + (temp.root / "missing \xEF\xBF\xBD" / "quillaberg").string());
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
