// The login launcher: a per-user entry that makes the desktop start an
// executable with given arguments when the user logs in.
//
// Two formats are rendered here: the property list of a per-user launch agent
// and the XDG autostart desktop entry. Which one the running desktop uses,
// and where it lives, is the desktop's own file's choice (login_item_place).
// Everything here works on files only and blocks while it does; call it from
// the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// The texts of failed registrations.
inline constexpr const char* app_path_missing_prefix = "app path doesn't exist: ";
inline constexpr const char* app_path_relative_prefix = "app path is not absolute: ";
inline constexpr const char* app_path_control_prefix = "app path holds a control character: ";

struct LoginLauncher {
    std::string app_name;
    // The executable's path byte for byte, as the system reports it; it need
    // not be UTF-8. Where it becomes text, ill-formed bytes read as U+FFFD.
    std::string app_path;
    std::vector<std::string> args;
};

// Where the login entry lives: the folder, created on demand without its
// parents, and the entry file inside it.
struct LoginItemPlace {
    std::filesystem::path folder;
    std::filesystem::path file;
};

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; nothing else changes.
std::string xml_escape(std::string_view text);

// The launch agent's property list: fourteen lines joined by a line feed,
// none after the last. The path is written as text.
std::string launch_agent_plist(const LoginLauncher& launcher);

// The home folder joined with "Library/LaunchAgents", and the file named
// after the application ("<app_name>.plist", unescaped) inside it.
Result<std::filesystem::path> launch_agents_dir();
Result<std::filesystem::path> launch_agent_path(const LoginLauncher& launcher);

// One argument written for an Exec line by the Desktop Entry rules: quoted
// when it holds a reserved or a control character or is empty, with '"',
// '`', '$' and '\' escaped inside the quotes, and every "%" doubled. Not yet
// escaped for the key file itself.
std::string desktop_exec_argument(std::string_view argument);

// A value escaped for a desktop entry file: "\\", "\n", "\t", "\r", and "\s"
// for a leading blank.
std::string desktop_entry_value(std::string_view value);

// The XDG autostart entry that runs `app_path` with `args`. A path that the
// entry's readers would take apart differently (one with '\', '$', '`', '%',
// a quote or a control character, or one that is not UTF-8) is handed to the
// shell as a base64 script, so that the line holds none of its bytes. Fails
// with app_path_control_prefix and the path as text when the path holds a
// control character that a desktop entry cannot carry (any but tab, line
// feed and carriage return).
Result<std::string> autostart_desktop_entry(const LoginLauncher& launcher);

// The user configuration folder joined with "autostart".
Result<std::filesystem::path> xdg_autostart_dir();

// This desktop's login entry for the application whose identifier is
// `identifier`, and its text for `launcher` or why it cannot be written.
Result<LoginItemPlace> login_item_place(const LoginLauncher& launcher, std::string_view identifier);
Result<std::string> login_item_text(const LoginLauncher& launcher);

// The running executable's path as the system reports it, byte for byte and
// not resolved further. Fails with the system's error text.
Result<std::string> current_executable_path();

// Writes the login entry after checking that `app_path` exists and is
// absolute and that the entry can carry it, creating the entry's folder (not
// its parents) when missing. Written anew on every call; a refused path
// writes and creates nothing.
Result<void> register_login_item(const LoginLauncher& launcher, std::string_view identifier);

// Removes the login entry if there is one.
Result<void> unregister_login_item(const LoginLauncher& launcher, std::string_view identifier);

// True when a status query on the entry's path succeeds (a symbolic link
// counts when its target exists). The content is not read.
Result<bool> login_item_registered(const LoginLauncher& launcher, std::string_view identifier);

} // namespace platform
