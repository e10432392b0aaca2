/*
 * Builds the services a check or install uses, and the Updater that bundles them with the shared
 * update record, preferring services a test registered.
 */
#include "src/update/update_services.h"

#include "platform/main_thread.h"
#include "src/update/facility.h"

namespace quillaberg {

UpdateServices app_update_services(const platform::App& app)
{
    UpdateServices services;
    use_update_facility(app, services);
    // Each callable owns its own App copy, so the services stay usable after the caller's
    // reference is gone.
    services.restart
        = [app = platform::App(app)](platform::RestartSettled settled) mutable { app.restart(std::move(settled)); };
    services.exit = [app = platform::App(app)]() mutable { app.exit(0); };
    services.run_on_main = [](std::function<void()> fn) { platform::run_on_main(std::move(fn)); };
    // No parent window: the prompt must show while the main window is hidden.
    services.show_dialog = [](platform::MessageDialog dialog, platform::MessageAnswer answer) {
        // The dialog and its answer handler move into the queued function, since the caller does
        // not wait for it to run.
        platform::run_on_main([dialog = std::move(dialog), answer = std::move(answer)]() mutable {
            platform::show_message_dialog(dialog, std::nullopt, std::move(answer));
        });
    };
    return services;
}

std::optional<Updater> updater_of(const platform::App& app)
{
    UpdateState* state = app.state<UpdateState>();
    if (!state)
        return std::nullopt;
    const UpdateServices* registered = app.state<UpdateServices>();
    Updater updater;
    updater.state = state;
    // Each call makes a fresh shared copy, built from the app when none is registered.
    updater.services = std::make_shared<const UpdateServices>(registered ? *registered : app_update_services(app));
    updater.running_version = app.context().package_info.version.to_string();
    updater.runtime = &platform::Runtime::shared();
    return updater;
}

} // namespace quillaberg
