#include "platform/login_item.h"

#include <cstdint>

#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/utf8.h"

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

// A control character that no escape of a desktop entry value stands for.
bool is_unwritable_control(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f;
}

// Whether every reader of an Exec line takes `word` as the rules say. systemd's
// autostart generator unescapes a word once more than the rules ask ("back\slash"
// runs "back lash"), keeps the escapes of "$" and "`" in the unit it writes,
// and systemd refuses a program path with a quote or a control character;
// GIO looks for the program before it expands "%%"; an entry must be UTF-8.
bool is_read_alike(std::string_view word)
{
    for (char c : word)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return word.find_first_of("\\$`%\"'") == std::string_view::npos && is_utf8(word);
}

bool needs_shell_form(const LoginLauncher& launcher)
{
    if (!is_read_alike(launcher.app_path))
        return true;
    for (const auto& argument : launcher.args)
        if (!is_read_alike(argument))
            return true;
    return false;
}

std::string base64(std::string_view bytes)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

// One word for the shell, in single quotes.
std::string shell_quoted(std::string_view word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command for an Exec line. A path that the line's readers would read
// differently goes to the shell as a base64 script, which holds only
// letters, digits, "+", "/" and "=", and so reads the same everywhere.
std::string exec_line(const LoginLauncher& launcher)
{
    std::string exec;
    if (needs_shell_form(launcher)) {
        std::string script = "exec " + shell_quoted(launcher.app_path);
        for (const auto& argument : launcher.args)
            script += " " + shell_quoted(argument);
        exec = "/bin/sh -c " + desktop_exec_argument("echo " + base64(script + "\n") + " | base64 -d | sh");
    } else {
        exec = desktop_exec_argument(launcher.app_path);
        for (const auto& argument : launcher.args)
            exec += " " + desktop_exec_argument(argument);
    }
    return exec;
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
    std::string arguments = "<string>" + xml_escape(lossy_utf8(launcher.app_path)) + "</string>";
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

Result<std::string> autostart_desktop_entry(const LoginLauncher& launcher)
{
    for (char c : launcher.app_path)
        if (is_unwritable_control(c))
            return make_error(app_path_control_prefix + lossy_utf8(launcher.app_path));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name="
        + desktop_entry_value(launcher.app_name) + "\nExec=" + desktop_entry_value(exec_line(launcher))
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
