// Handing things to the desktop: an address to the user's default
// application, a file to the file manager.
//
// Both functions must be called on the main thread, where the event loop
// runs; their callbacks come from that loop. Neither waits for the outcome,
// so the window stays responsive however long the other program takes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/io_error.h"

namespace platform {

using LaunchFailureHandler = std::function<void(IoErrorKind)>;

// The desktop's opener, run by this absolute path; the executable search
// path is never consulted.
inline constexpr const char* default_opener_program = "/usr/bin/xdg-open";

// Runs the default opener with exactly one argument, `address`, with its
// standard input, output and error on the null device and no shell in
// between. When it cannot be started, `on_failure` gets the category of the
// operating system's error before this returns; when it ends with a non-zero
// status or a signal, `on_failure` later gets IoErrorKind::Other. Success
// calls nothing.
void open_with_default_app(const std::string& address, LaunchFailureHandler on_failure);

// The same with another program in place of the default opener.
void open_with_program(
    const std::filesystem::path& program, const std::string& address, LaunchFailureHandler on_failure);

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus) to show `path` selected. `on_failure` gets the category of
// the error when the session bus cannot be reached, and NotFound when no
// file manager answers on the bus; what the file manager does with a request
// it accepted is not observed.
void reveal_file(const std::filesystem::path& path, LaunchFailureHandler on_failure);

} // namespace platform
