/*
 * Manages the desktop login entry that starts the program with "--autostart". login_launcher
 * assembles the entry from the application name and the running executable's path.
 * autostart_enabled and set_autostart query or change that entry under the configured identifier.
 * apply_autostart_default switches the entry on once per data folder and remembers this with a
 * marker file in that folder; it writes each failure to standard error and returns.
 */
#include "src/main/login_launcher.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "src/console.h"
#include "src/main/app_name.h"
#include "src/main/messages.h"
#include "src/web/home.h"
#include "src/web/origin.h"

namespace quillaberg {

namespace {

const std::string& identifier(const platform::App& app)
{
    return app.context().config.identity.identifier;
}

// Creates `folder` with the parents it lacks; an existing folder is fine.
platform::Result<void> create_folder_with_parents(const std::filesystem::path& folder)
{
    // Creates each prefix of the path in turn and ignores EEXIST; for "/a/b" it tries "/", then
    // "/a", then "/a/b".
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return platform::make_error(platform::os_error_text(errno));
    }
    // mkdir also reports EEXIST when a file holds that name, so a final stat checks for a real
    // directory and reports a non-directory with EEXIST's text.
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0)
        return platform::make_error(platform::os_error_text(errno));
    if (!S_ISDIR(status.st_mode))
        return platform::make_error(platform::os_error_text(EEXIST));
    return {};
}

} // namespace

platform::Result<LoginLauncher> login_launcher(const platform::App& app)
{
    auto path = platform::current_executable_path();
    if (!path)
        return platform::make_error(path.error());
    return LoginLauncher { app_name(app), std::move(path).value(), { std::string(autostart_argument) } };
}

platform::Result<bool> autostart_enabled(const platform::App& app)
{
    auto launcher = login_launcher(app);
    if (!launcher)
        return platform::make_error(launcher.error());
    return platform::login_item_registered(*launcher, identifier(app));
}

platform::Result<bool> set_autostart(const platform::App& app, bool enabled)
{
    auto launcher = login_launcher(app);
    if (!launcher)
        return platform::make_error(launcher.error());
    auto changed = enabled ? platform::register_login_item(*launcher, identifier(app))
                           : platform::unregister_login_item(*launcher, identifier(app));
    if (!changed)
        return platform::make_error(changed.error());
    // The entry is read back after the change rather than assumed, so the caller sees the state
    // the desktop actually holds.
    return autostart_enabled(app);
}

void apply_autostart_default(const platform::App& app)
{
    const Home* home = app.state<Home>();
    // Only a build whose managed Home is the service origin gets the default; with no Home stored,
    // nothing happens.
    if (!home || !is_service_origin(home->url))
        return;
    auto data_dir = app.data_dir();
    if (!data_dir)
        return write_failure_line(messages::autostart_default_unchecked, data_dir.error());
    if (auto created = create_folder_with_parents(*data_dir); !created)
        return write_failure_line(messages::autostart_default_unchecked, created.error());
    const std::filesystem::path marker = *data_dir / autostart_marker_name;
    // An existing marker means the default was already applied, even if autostart was turned off
    // later, so it is not switched on again.
    if (platform::path_exists(marker))
        return;
    // The answer read back is not looked at: the default has been applied.
    if (auto enabled = set_autostart(app, true); !enabled)
        return write_failure_line(messages::autostart_not_enabled, enabled.error());
    // When enabling fails, no marker is written and the next start tries again. When only the
    // marker write fails, the next start finds no marker and enables the entry once more.
    if (auto written = platform::write_file_atomically(marker, {}, 0666); !written)
        write_failure_line(messages::autostart_marker_not_left, written.error());
}

} // namespace quillaberg
