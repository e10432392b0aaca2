/*
 * Launch-at-login commands for the page. Each passes the origin guard, then reads or changes the
 * setting for the calling web view's app, and answer replies to the page with a JSON boolean or
 * the failure text.
 */
#include "src/bridge/autostart_commands.h"

#include "src/bridge/arguments.h"
#include "src/bridge/commands.h"
#include "src/bridge/origin_guard.h"
#include "src/main/login_launcher.h"

namespace quillaberg {

namespace {

void answer(platform::Invoke& invoke, const platform::Result<bool>& state)
{
    if (!state)
        return invoke.responder.reject(state.error());
    invoke.responder.resolve_json(*state ? "true" : "false");
}

} // namespace

void autostart_command(platform::Invoke& invoke)
{
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    answer(invoke, autostart_enabled(invoke.webview.app()));
}

void set_autostart_command(platform::Invoke& invoke)
{
    // The argument is decoded before the guard runs, so a malformed call from any origin is
    // refused with the argument error.
    auto enabled = read_enabled(invoke.payload, commands::desktop_set_autostart);
    if (!enabled)
        return invoke.responder.reject(enabled.error());
    if (auto allowed = ensure_app_origin(invoke.webview); !allowed)
        return invoke.responder.reject(allowed.error());
    answer(invoke, set_autostart(invoke.webview.app(), *enabled));
}

} // namespace quillaberg
