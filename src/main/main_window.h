// Finding the one main window and bringing it forward.
#pragma once

#include <optional>

#include "platform/app.h"

namespace quillaberg {

// The window labelled "main", if it exists. Main thread.
std::optional<platform::WebviewWindow> main_window(const platform::App& app);

// Unminimizes, shows and focuses the main window, stopping at the first
// failure, which is written to standard error. Any thread: off the main
// thread the work is handed to it.
void show_main_window(const platform::App& app);

} // namespace quillaberg
