#include "platform/login_item.h"

#include "platform/ascii.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Characters that the Desktop Entry rules reserve in an Exec argument.
constexpr std::string_view exec_reserved = " \t\n\"'\\><~|&;$*?#()`";

// An empty argument, and one with a reserved or a control character, goes in
// quotes: readers of the line split or refuse it at an unquoted control
// character such as a carriage return.
bool needs_exec_quotes(std::string_view argument)
{
    for (char c : argument)
        if (exec_reserved.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return argument.empty();
}

} // namespace

std::string xml_escape(std::string_view text)
{
    std::string out(text);
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    return out;
}

std::string launch_agent_plist(const LoginLauncher& launcher)
{
    std::string arguments = "<string>" + xml_escape(launcher.app_path) + "</string>";
    for (const auto& argument : launcher.args)
        arguments += "<string>" + xml_escape(argument) + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "  <dict>\n"
           "  <key>Label</key>\n"
           "  <string>"
        + xml_escape(launcher.app_name)
        + "</string>\n"
          "  <key>AssociatedBundleIdentifiers</key>\n"
          "  <array></array>\n"
          "  <key>ProgramArguments</key>\n"
          "  <array>"
        + arguments
        + "</array>\n"
          "  <key>RunAtLoad</key>\n"
          "  <true/>\n"
          "  </dict>\n"
          "</plist>";
}

Result<std::filesystem::path> launch_agents_dir()
{
    auto home = home_dir();
    if (!home)
        return home;
    return *home / "Library" / "LaunchAgents";
}

Result<std::filesystem::path> launch_agent_path(const LoginLauncher& launcher)
{
    auto folder = launch_agents_dir();
    if (!folder)
        return folder;
    return *folder / (launcher.app_name + ".plist");
}

std::string desktop_exec_argument(std::string_view argument)
{
    bool quote = needs_exec_quotes(argument);
    std::string out;
    if (quote)
        out.push_back('"');
    for (char c : argument) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += { '\\', c };
        else
            out.push_back(c);
    }
    if (quote)
        out.push_back('"');
    return out;
}

std::string desktop_entry_value(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string autostart_desktop_entry(const LoginLauncher& launcher)
{
    // GIO looks for the program before it expands "%%", so it would refuse a
    // program path holding "%"; such a path is handed to the shell as an
    // argument instead, which it then runs with the rest.
    std::string exec = launcher.app_path.find('%') == std::string::npos
        ? desktop_exec_argument(launcher.app_path)
        : "/bin/sh -c " + desktop_exec_argument("exec \"$0\" \"$@\"") + " " + desktop_exec_argument(launcher.app_path);
    for (const auto& argument : launcher.args)
        exec += " " + desktop_exec_argument(argument);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name="
        + desktop_entry_value(launcher.app_name) + "\nExec=" + desktop_entry_value(exec)
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> xdg_autostart_dir()
{
    auto config = user_config_dir();
    if (!config)
        return config;
    return *config / "autostart";
}

} // namespace platform
