// The update facility as the program drives it: a checker built from the
// configuration's "updater" settings and the running application.
#pragma once

#include "platform/app.h"
#include "src/update/update_services.h"

namespace quillaberg {

// Fills the check, download, verify and install services of `services`
// with the update facility's, for `app`. Any thread.
void use_update_facility(const platform::App& app, UpdateServices& services);

} // namespace quillaberg
