// Update checks: at start-up, every 30 minutes, from the menu and from the
// page; each records its answer in the update status and, by its mode, shows
// the install prompt or a result dialog.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/app.h"
#include "platform/async.h"
#include "platform/dialog.h"
#include "src/update/update_services.h"
#include "src/update/update_state.h"

namespace quillaberg {

// Which dialogs a check shows.
enum class CheckMode : uint8_t {
    // None (the background thread, the page).
    Silent = 0,
    // The install prompt when an update is available (the start-up check).
    Startup = 1,
    // The install prompt, else the result dialog (the menu).
    Interactive = 2,
};

inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL { 1800 };

// Receives the status at the end of a check, on a worker of the runtime.
using CheckDone = platform::UniqueFunction<void(UpdateStatus)>;

// Starts the checks of a released build: the status becomes Idle, the
// start-up check starts at once and the background thread begins its
// 30-minute rounds. Does nothing when Home is not the service's origin.
// Fails only when the background thread cannot be created. Main thread,
// once, from setup.
platform::Result<void> start_update_checks(const platform::App& app);

// The start-up and menu checks: tasks on the shared runtime that nobody
// waits for. Any thread.
void startup_update_check_task(const platform::App& app);
void menu_update_check_task(const platform::App& app);

// The background thread's body: sleeps UPDATE_CHECK_INTERVAL, checks
// silently and waits for the check to end, forever.
[[noreturn]] void run_periodic_update_checks(const platform::App& app);

// One check. Waits its turn on the check lock without holding a thread,
// skips the channel while the build is unsupported or an install runs,
// records the outcome and shows the dialogs of `mode`, then hands `done` the
// status at its end. Never fails: a failure becomes the status Failed and a
// line on standard error. Any thread; `done` runs on a worker.
void check_for_update(const Updater& updater, CheckMode mode, CheckDone done);
void check_for_update(const platform::App& app, CheckMode mode, CheckDone done);

// One round of the background loop with its wait given: sleeps `interval`,
// then runs a silent check and blocks until it has ended. Not on a worker.
void periodic_update_check_round(const Updater& updater, std::chrono::milliseconds interval);

// Shows the result dialog for `status`, or nothing for Idle, Checking and
// Available. Returns at once. Any thread.
void show_update_check_result(const Updater& updater, const UpdateStatus& status);

// Gives `dialog` the update subsystem's title, "업데이트".
platform::MessageDialog update_dialog_title(platform::MessageDialog dialog);

} // namespace quillaberg
