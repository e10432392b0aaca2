/*
 * Runs the page's update check and install on a runtime worker. Each takes the app handle first,
 * passes the origin guard asynchronously, and only then starts the work. The page is answered
 * through the responder, which is moved along each continuation.
 */
#include "src/bridge/update_commands.h"

#include "src/bridge/origin_guard.h"
#include "src/update/install.h"
#include "src/update/update_checks.h"
#include "src/update/update_state.h"

namespace quillaberg {

void desktop_update_check(platform::Invoke& invoke)
{
    // The app is taken before the guard, so the continuations need only the app handle and the
    // responder.
    platform::App app = invoke.webview.app();
    ensure_app_origin(
        invoke.webview, [app, responder = std::move(invoke.responder)](const platform::Result<void>& allowed) mutable {
            if (!allowed)
                return responder.reject(allowed.error());
            check_for_update(
                app, CheckMode::Silent, [app, responder = std::move(responder)](UpdateStatus status) mutable {
                    responder.resolve_json(write_update_snapshot_json(update_snapshot(app, std::move(status))));
                });
        });
}

void desktop_update_install(platform::Invoke& invoke)
{
    platform::App app = invoke.webview.app();
    ensure_app_origin(
        invoke.webview, [app, responder = std::move(invoke.responder)](const platform::Result<void>& allowed) mutable {
            if (!allowed)
                return responder.reject(allowed.error());
            // A successful install resolves with null, and a failed one reaches the page with its
            // failure text as the rejection.
            install_update(app, [responder = std::move(responder)](const platform::Result<void>& installed) mutable {
                if (installed)
                    responder.resolve(nullptr);
                else
                    responder.reject(installed.error());
            });
        });
}

} // namespace quillaberg
