/*
 * Finds the main window by its label and brings it forward, moving the work onto the main thread
 * when it is called from another thread.
 */
#include "src/main/main_window.h"

#include "config/app_context.h"
#include "platform/main_thread.h"
#include "src/console.h"
#include "src/main/messages.h"

namespace quillaberg {

std::optional<platform::WebviewWindow> main_window(const platform::App& app)
{
    return app.window(main_window_label);
}

void show_main_window(const platform::App& app)
{
    if (!platform::is_main_thread()) {
        // The App is captured by value and the same function runs again on the main thread, so the
        // window is only touched there.
        platform::run_on_main([app] { show_main_window(app); });
        return;
    }
    auto window = main_window(app);
    if (!window)
        return;
    platform::Result<void> result = window->unminimize();
    if (result)
        result = window->show();
    if (result)
        result = window->set_focus();
    if (!result)
        write_failure_line(messages::window_not_shown, result.error());
}

} // namespace quillaberg
