/*
 * Starts the application. It derives the launch mode and configures the app builder with
 * single-instance handling, message dialogs, the update and notification state, the command bridge
 * and setup. It then builds the configuration context on a thread of its own, and builds and runs
 * the app. Each callback shows the main window when a second launch asks for it or the platform
 * reports a reopen.
 */
#include "src/main/app_main.h"

#include <optional>

#include "config/app_context.h"
#include "platform/thread.h"
#include "src/bridge/dispatcher.h"
#include "src/console.h"
#include "src/main/launch_mode.h"
#include "src/main/main_window.h"
#include "src/main/messages.h"
#include "src/main/setup.h"
#include "src/notifications/delegate.h"
#include "src/update/update_state.h"

namespace quillaberg {

std::optional<AppContext> create_context_on_thread(const std::function<AppContext()>& generate, size_t stack_size)
{
    std::optional<AppContext> context;
    std::string failure;
    auto started = platform::run_on_new_thread(
        "context_thread", stack_size, [&context, &generate] { context = generate(); }, &failure);
    if (!started) {
        write_failure_line(messages::thread_failed, started.error());
        return std::nullopt;
    }
    // A thread that ran but reported a failure, or one that left no context, produces the context
    // failure line with whatever text `failure` holds.
    if (*started == platform::ThreadOutcome::Failed || !context) {
        write_failure_line(messages::context_failed, failure);
        return std::nullopt;
    }
    return context;
}

void on_second_instance(platform::App& app, const std::vector<std::string>& arguments, const std::string&)
{
    // The working directory is ignored; only the arguments decide.
    if (second_launch_shows_window(arguments))
        show_main_window(app);
}

void on_run_event(platform::App& app, const platform::RunEvent& event)
{
    if (event.kind == platform::RunEvent::Kind::Reopen)
        show_main_window(app);
}

int app_main(const std::vector<std::string>& arguments)
{
    const LaunchMode mode = launch_mode_from_arguments(arguments);

    platform::AppBuilder builder;
    builder.single_instance(on_second_instance);
    builder.message_dialogs();
    builder.manage(UpdateState());
    builder.manage(NotificationState());
    builder.invoke_bridge(invoke_global, dispatch_desktop_command);
    builder.setup([mode](platform::App& app) { return setup_app(app, mode); });

    // The configuration is assembled on a thread with a generous stack of its own.
    std::optional<AppContext> context
        = create_context_on_thread([] { return generate_context({}); }, context_thread_stack);
    if (!context)
        return start_failure_status;

    auto app = builder.build(std::move(*context));
    if (!app) {
        write_failure_line(messages::start_failed, app.error());
        return start_failure_status;
    }
    return app->run(on_run_event);
}

} // namespace quillaberg
