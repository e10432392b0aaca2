// The application object: assembled by a builder, built from a Context, then
// run on the main thread until something asks it to exit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async.h"
#include "platform/context.h"
#include "platform/ipc.h"
#include "platform/result.h"
#include "platform/state_store.h"
#include "platform/window.h"

namespace platform {

struct AppImpl;
class App;

struct RunEvent {
    // Ready: setup has run. Reopen: the desktop asked to activate the running
    // application (a launcher click). Exit: the event loop has ended.
    enum class Kind { Ready, Reopen, Exit };
    Kind kind;
};

// Called in the running instance when the program is started again.
// `arguments` is the new process's full argument list, program path first.
using SecondInstanceHandler
    = std::function<void(App& app, std::vector<std::string> arguments, std::string working_directory)>;
using SetupHook = std::function<Result<void>(App& app)>;
using RunEventHandler = std::function<void(App& app, const RunEvent& event)>;
// The outcome of App::restart: success once the new process runs as the
// instance, else the reason it did not.
using RestartSettled = UniqueFunction<void(Result<void>)>;

// A handle to the application; copies refer to the same application.
class App {
public:
    explicit App(std::shared_ptr<AppImpl> impl)
        : m_impl(std::move(impl))
    {
    }

    const Context& context() const;

    // The managed-state store: one value per type, first registration stays.
    template <typename T> bool manage(T value) { return state_store().manage(std::move(value)); }
    template <typename T> T* state() const { return state_store().get<T>(); }

    // The window whose label is `label`, if there is one. Main thread.
    std::optional<WebviewWindow> window(std::string_view label) const;

    // Runs the event loop, runs the setup hook once when the loop is ready,
    // and answers the process exit status when the loop ends. Main thread.
    int run(RunEventHandler on_event);

    // Ends the event loop; run() then answers `code`. Any thread.
    void exit(int code);

    // Hands the application over to a new process started from the bundle's
    // path (which may by now hold a new bundle) with this process's
    // arguments, environment, working directory and standard streams. The
    // new process counts as started once it owns the single-instance claim,
    // which it takes over from this one directly, so that a launch meanwhile
    // always reaches a running instance; launches that reach this one are
    // held and passed on to whichever instance runs at the end. Until then
    // this process runs on; `settled` runs once, on the main thread:
    // - with success once the new process owns the claim: this process's
    //   windows are hidden and it is no longer the instance; the caller ends
    //   the event loop (exit) once it has finished its own work;
    // - with the reason when the new process could not be started, ended, or
    //   did not take the claim within the restart deadline (30 s): the new
    //   process has been ended and collected. Once `settled` returns, this
    //   process takes the claim back and goes on as the instance, or, when
    //   another process holds it, ends the event loop with status 0.
    // Main thread, while run() runs.
    void restart(RestartSettled settled);

    // The application bundle the executable was started from (the folder in
    // front of Contents/MacOS), as found at start, or none for an executable
    // outside a bundle. Any thread.
    std::optional<std::filesystem::path> bundle_path() const;

    // The per-application data folder: $XDG_DATA_HOME/<identifier>, with
    // ~/.local/share standing in for an unset XDG_DATA_HOME. Fails when there
    // is no home folder. Nothing is created. Any thread.
    Result<std::filesystem::path> data_dir() const;

    std::shared_ptr<AppImpl> impl() const { return m_impl; }

private:
    StateStore& state_store() const;
    std::shared_ptr<AppImpl> m_impl;
};

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;

    // Only one instance per identifier runs; a later process hands its
    // arguments and working directory to `handler` and exits with status 0.
    AppBuilder& single_instance(SecondInstanceHandler handler);
    template <typename T> AppBuilder& manage(T value)
    {
        state_store().manage(std::move(value));
        return *this;
    }
    AppBuilder& setup(SetupHook hook);

    // Gives pages the invoke function as `window.<global_name>` (an
    // identifier) and hands admitted application commands to `handler`.
    AppBuilder& invoke_bridge(std::string global_name, CommandHandler handler);
    // The message-dialog facility: its command "plugin:dialog|message", and
    // a page script that shows the page's alert and confirm boxes through it.
    AppBuilder& message_dialogs();

    // Fails when the desktop cannot be reached (no display, say).
    Result<App> build(Context context);

private:
    StateStore& state_store();
    std::unique_ptr<struct AppBuilderState> m_state;
};

} // namespace platform
