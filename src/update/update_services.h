// What checks and installs do beyond the update record: ask the update
// facility, restart the application and show dialogs. A running application
// uses the real ones; a test registers its own UpdateServices in the
// managed-state store before the application is built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/async.h"
#include "platform/dialog.h"
#include "platform/result.h"
#include "platform/update_types.h"
#include "src/update/update_state.h"

namespace quillaberg {

// What an install leaves for the restart to settle: the bundle it replaced,
// kept until the new version has started.
struct InstalledBundle {
    // Removes the previous bundle. Blocks on file work.
    std::function<void()> remove_previous;
    // Puts the previous bundle back in place of the new one. Blocks on file
    // work.
    std::function<platform::Result<void>()> put_back_previous;
};

struct UpdateServices {
    // Builds the update facility's checker from the configuration and runs
    // one check: nothing when there is no newer release, the update found,
    // or the error's display text. Blocks; never on the main thread.
    std::function<platform::Result<std::optional<platform::FoundUpdate>>()> check;
    // The update's archive, read into memory. Blocks.
    std::function<platform::Result<std::vector<uint8_t>>(const platform::FoundUpdate&)> download;
    // The archive's signature and signed version. Blocks.
    std::function<platform::Result<void>(const platform::FoundUpdate&, const std::vector<uint8_t>&)> verify;
    // Replaces the running bundle with the archive's, keeping the previous
    // one. Blocks.
    std::function<platform::Result<InstalledBundle>(const std::vector<uint8_t>&)> install;
    // Starts the application again from its bundle with this process's
    // arguments and hands the running instance over to it (see
    // platform::App::restart): the outcome arrives on the main thread, success
    // once the new process is the instance, else the reason it is not; this
    // process then goes on as the instance, unless another one took over.
    // Main thread.
    std::function<void(platform::RestartSettled)> restart;
    // Ends the event loop, so that this process ends with status 0. Any
    // thread.
    std::function<void()> exit;
    // Queues a function onto the main thread without waiting for it.
    std::function<void(std::function<void()>)> run_on_main;
    // Hands a message dialog to the main thread without waiting for it.
    std::function<void(platform::MessageDialog, platform::MessageAnswer)> show_dialog;
};

// The real services of `app`. Any thread.
UpdateServices app_update_services(const platform::App& app);

// Everything a check or an install works with; cheap to copy.
struct Updater {
    UpdateState* state = nullptr;
    std::shared_ptr<const UpdateServices> services;
    // The running version, canonical Semantic Versioning text.
    std::string running_version;
    platform::Runtime* runtime = nullptr;
};

// The updater of `app`: its UpdateState, the services registered in its
// store (else the real ones) and its version. None when no UpdateState is
// registered. Any thread.
std::optional<Updater> updater_of(const platform::App& app);

} // namespace quillaberg
