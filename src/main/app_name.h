// The display name shared by the menu bar, the status-bar icon and the login
// launcher.
#pragma once

#include <string>

#include "platform/app.h"

namespace quillaberg {

// The configured product name, else the package name. Worked out afresh on
// every call; any thread.
std::string app_name(const platform::App& app);

} // namespace quillaberg
