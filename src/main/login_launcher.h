// Launch at login: the desktop's login entry that starts the program with
// "--autostart", switched on once by default in a released build and then
// by the page. Everything here runs on the main thread and blocks it for a
// few file operations.
#pragma once

#include "platform/app.h"
#include "platform/login_item.h"
#include "src/main/launch_mode.h"

namespace quillaberg {

// Left in the data folder once the default has been applied.
inline constexpr const char* autostart_marker_name = "autostart-default-applied";

using LoginLauncher = platform::LoginLauncher;

// The application name, the running executable's path and "--autostart";
// fails with the system's text when the path cannot be read.
platform::Result<LoginLauncher> login_launcher(const platform::App& app);

// Whether the login entry exists.
platform::Result<bool> autostart_enabled(const platform::App& app);

// Writes (true) or removes (false) the login entry, then answers what
// autostart_enabled reads back.
platform::Result<bool> set_autostart(const platform::App& app, bool enabled);

// In a build whose Home is the service's origin, switches launch at login on
// once per data folder and leaves a marker so that it never does again.
// Writes its own failures to standard error and never fails.
void apply_autostart_default(const platform::App& app);

} // namespace quillaberg
