// The application's inner state, shared by the Linux application and window code.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/app.h"
#include "platform/linux/glib_ptr.h"

namespace platform {

struct AppImpl {
    Context context;
    StateStore store;
    SecondInstanceHandler second_instance;
    SetupHook setup;
    RunEventHandler on_event;

    linux_impl::GObjectPtr<GtkApplication> gtk_app;
    // One web context for every window: one website data store, one download hook.
    linux_impl::GObjectPtr<WebKitWebContext> web_context;
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;
    // Destinations of downloads in flight, so two at once never share a file.
    std::set<std::string> download_destinations;

    std::weak_ptr<AppImpl> self;
    bool setup_done = false;
    int exit_code = 0;

    void emit(RunEvent::Kind kind);
};

namespace linux_impl {
// The web context, created on first use with the application's data store.
WebKitWebContext* web_context(AppImpl& app);
} // namespace linux_impl

} // namespace platform
