// On this desktop the login entry is an XDG autostart desktop entry named
// after the application's identifier, the desktop-file id the standard asks
// for.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/login_item.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace platform {

Result<LoginItemPlace> login_item_place(const LoginLauncher&, std::string_view identifier)
{
    auto folder = xdg_autostart_dir();
    if (!folder)
        return make_error(folder.error());
    return LoginItemPlace { *folder, *folder / (std::string(identifier) + ".desktop") };
}

Result<std::string> login_item_text(const LoginLauncher& launcher)
{
    return autostart_desktop_entry(launcher);
}

Result<std::string> current_executable_path()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return make_error(os_error_text(errno));
        if (size_t(length) < buffer.size())
            return std::string(buffer.data(), size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

Result<void> register_login_item(const LoginLauncher& launcher, std::string_view identifier)
{
    // The path is tested as the bytes it is; only the messages show it as text.
    if (!path_exists(launcher.app_path))
        return make_error(app_path_missing_prefix + lossy_utf8(launcher.app_path));
    if (launcher.app_path.empty() || launcher.app_path.front() != '/')
        return make_error(app_path_relative_prefix + lossy_utf8(launcher.app_path));
    auto text = login_item_text(launcher);
    if (!text)
        return make_error(text.error());
    auto place = login_item_place(launcher, identifier);
    if (!place)
        return make_error(place.error());
    // Only the entry's own folder is made; its parent must be there.
    if (!path_exists(place->folder) && ::mkdir(place->folder.c_str(), 0777) != 0)
        return make_error(os_error_text(errno));
    return write_file_atomically(place->file, *text, 0666);
}

Result<void> unregister_login_item(const LoginLauncher& launcher, std::string_view identifier)
{
    auto place = login_item_place(launcher, identifier);
    if (!place)
        return make_error(place.error());
    if (!path_exists(place->file))
        return {};
    if (::unlink(place->file.c_str()) != 0)
        return make_error(os_error_text(errno));
    return {};
}

Result<bool> login_item_registered(const LoginLauncher& launcher, std::string_view identifier)
{
    auto place = login_item_place(launcher, identifier);
    if (!place)
        return make_error(place.error());
    return path_exists(place->file);
}

} // namespace platform
