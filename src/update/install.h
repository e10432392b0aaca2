// Installing the update the last check found: from the install prompt or
// from the page, then the restart on the new version.
#pragma once

#include "platform/app.h"
#include "platform/async.h"
#include "platform/result.h"
#include "src/update/update_services.h"

namespace quillaberg {

// Receives the install's failure text; on success the application restarts
// and nothing is received, and the function is kept, never called, until the
// process ends. On a worker of the runtime, or on the main thread when the
// restart failed.
using InstallDone = platform::UniqueFunction<void(platform::Result<void>)>;

// Moves Available to Installing and takes the stored update, downloads,
// verifies and installs it with no lock held, then restarts on the main
// thread. Once the new version is the running instance, the previous bundle
// is removed off the main thread and this process ends; when the new version
// does not start, or does not become the instance within the restart's
// deadline, the previous bundle is put back and the install fails. A refusal
// before the start changes nothing; a later failure is written to standard
// error and becomes the status Failed. Any thread.
void install_update(const Updater& updater, InstallDone done);
void install_update(const platform::App& app, InstallDone done);

// The install from the prompt: on failure, the error dialog. Nobody waits
// for it. Any thread.
void install_update_task(const Updater& updater);
void install_update_task(const platform::App& app);

// The install prompt's answer: the affirmative one ("설치", Enter) starts
// install_update_task; any other leaves the update available.
void on_install_prompt_answer(const Updater& updater, bool affirmative);

} // namespace quillaberg
