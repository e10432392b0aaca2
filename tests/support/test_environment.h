// The private world every unit test process runs in: HOME and the XDG
// folders point into a temporary folder that is removed when the process
// ends, so no test reads or writes the user's own files.
#pragma once

namespace test_support {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME and XDG_RUNTIME_DIR into a fresh temporary folder. Call it
// first thing in main(), before any library reads or caches those folders.
// A child process started by a test (a death test) inherits the folder and
// does not remove it; the process that made it does, at exit.
void enter_private_home();

} // namespace test_support
