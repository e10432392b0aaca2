#include "src/bridge/update_commands.h"

#include "src/bridge/origin_guard.h"
#include "src/update/install.h"
#include "src/update/update_checks.h"
#include "src/update/update_state.h"

namespace quillaberg {

void desktop_update_check(platform::Invoke& invoke)
{
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    platform::App app = invoke.webview.app();
    check_for_update(app, CheckMode::Silent, [app, responder = invoke.responder](UpdateStatus status) mutable {
        responder.resolve_json(write_update_snapshot_json(update_snapshot(app, std::move(status))));
    });
}

void desktop_update_install(platform::Invoke& invoke)
{
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    install_update(invoke.webview.app(), [responder = invoke.responder](platform::Result<void> installed) mutable {
        if (installed)
            responder.resolve(nullptr);
        else
            responder.reject(installed.error());
    });
}

} // namespace quillaberg
