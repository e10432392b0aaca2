#include "src/update/menu_check_hook.h"

namespace quillaberg {

// The menu-requested check arrives with the update checks; until then the
// choice starts nothing.
void start_menu_update_check(const platform::App&) { }

} // namespace quillaberg
