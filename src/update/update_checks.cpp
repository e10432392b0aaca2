/*
 * Runs update checks and turns their outcome into the shared update status. A check first takes
 * the FIFO check lock through a callback; run_check then marks the status Checking or skips, sends
 * the blocking request to the blocking pool, and its continuation stores the found update through
 * record_outcome before finish_check writes the status, queues any dialog and releases the lock.
 * The lock's guard moves along this whole path, so checks never overlap.
 */
#include "src/update/update_checks.h"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "src/console.h"
#include "src/update/display_text.h"
#include "src/update/install.h"
#include "src/update/messages.h"
#include "src/web/home.h"
#include "src/web/origin.h"

namespace quillaberg {

namespace {

using Found = platform::Result<std::optional<platform::FoundUpdate>>;

void show_install_prompt(const Updater& updater, const std::string& version)
{
    platform::MessageDialog dialog;
    dialog.kind = platform::MessageKind::Info;
    dialog.message = messages::fill(messages::install_prompt, display_line(version));
    dialog.buttons = { platform::MessageButtons::Set::OkCancelCustom, messages::install_label, messages::later_label };
    // The answer arrives on the main thread after this returns, so the handler keeps its own copy
    // of the updater rather than a reference.
    Updater copy = updater;
    updater.services->show_dialog(update_dialog_title(std::move(dialog)),
        [copy](bool affirmative) { on_install_prompt_answer(copy, affirmative); });
}

// The check's outcome into `pending`: a found update replaces the stored
// one, no update empties it, a failure leaves it. Answers the status the
// outcome stands for.
UpdateStatus record_outcome(const Updater& updater, Found outcome)
{
    if (!outcome) {
        // The text may quote what the server sent: bounded, but with its line
        // breaks for the page; one line on standard error.
        std::string text = server_text(outcome.error());
        write_failure_line(messages::check_failed_line, display_line(text));
        return UpdateStatus::failed(std::move(text));
    }
    // An empty optional means no newer release; the stored update is dropped so none outlives a
    // check that found nothing.
    if (!*outcome) {
        updater.state->with_pending([](std::optional<platform::FoundUpdate>& pending) { pending.reset(); });
        return UpdateStatus::up_to_date();
    }
    // The version is read before the update is moved into pending, which leaves *outcome
    // moved-from.
    std::string version = server_text((*outcome)->version);
    updater.state->with_pending(
        [&outcome](std::optional<platform::FoundUpdate>& pending) { pending = std::move(**outcome); });
    return UpdateStatus::available(std::move(version));
}

// The end of a check: the result into the status unless something else
// changed it meanwhile, the install prompt or the result dialog as the mode
// asks, the check lock released, and the status answered.
void finish_check(
    const Updater& updater, CheckMode mode, UpdateStatus result, platform::FifoMutex::Guard guard, CheckDone done)
{
    // A status that is no longer Checking was set by someone else during the request, and this
    // result is then discarded.
    updater.state->with_status([&result](UpdateStatus& status) {
        if (status.kind() == UpdateStatus::Kind::Checking)
            status = std::move(result);
    });
    UpdateStatus copy = read_update_status(*updater.state);
    // Decided on the status actually stored: Silent shows nothing, Startup only the prompt,
    // Interactive the prompt or else the result dialog.
    if (mode != CheckMode::Silent && copy.kind() == UpdateStatus::Kind::Available)
        show_install_prompt(updater, copy.text());
    else if (mode == CheckMode::Interactive)
        show_update_check_result(updater, copy);
    // Dialogs are only queued before this point; the lock is released before `done` runs, so a
    // waiting check need not wait on `done`.
    guard.unlock();
    if (done)
        done(std::move(copy));
}

void run_check(const Updater& updater, CheckMode mode, platform::FifoMutex::Guard guard, CheckDone done)
{
    // Test and set happen under one status lock, so an install cannot move the status to
    // Installing between the test and the write of Checking.
    bool skipped = updater.state->with_status([](UpdateStatus& status) {
        if (status.kind() == UpdateStatus::Kind::Unsupported || status.kind() == UpdateStatus::Kind::Installing)
            return true;
        status = UpdateStatus::checking();
        return false;
    });
    // A skipped check still answers `done`; for example, an interactive check during an install
    // shows the dialog naming the version being installed.
    if (skipped) {
        UpdateStatus copy = read_update_status(*updater.state);
        if (mode == CheckMode::Interactive)
            show_update_check_result(updater, copy);
        guard.unlock();
        if (done)
            done(std::move(copy));
        return;
    }

    // The request blocks, so it runs on the blocking pool; the lock travels
    // with it and no worker waits.
    platform::Runtime& runtime = *updater.runtime;
    // Only the shared services go to the blocking job; the continuation takes the updater, guard
    // and `done`, and runs once the job has ended.
    auto services = updater.services;
    runtime.spawn_blocking([services] { return services->check(); },
        [updater, mode, guard = std::move(guard), done = std::move(done)](platform::Result<Found> job) mutable {
            // A failed job becomes an ordinary check failure, so it reaches the status Failed like
            // any other.
            Found outcome = job ? std::move(job).value() : Found(platform::make_error(job.error()));
            UpdateStatus result = record_outcome(updater, std::move(outcome));
            finish_check(updater, mode, std::move(result), std::move(guard), std::move(done));
        });
}

} // namespace

platform::MessageDialog update_dialog_title(platform::MessageDialog dialog)
{
    dialog.title = messages::update_dialog_title;
    return dialog;
}

void show_update_check_result(const Updater& updater, const UpdateStatus& status)
{
    std::string message;
    switch (status.kind()) {
    case UpdateStatus::Kind::Unsupported: message = messages::build_does_not_check; break;
    // UpToDate carries no text, so the dialog names the running version.
    case UpdateStatus::Kind::UpToDate: message = messages::fill(messages::up_to_date, updater.running_version); break;
    case UpdateStatus::Kind::Installing: message = messages::fill(messages::installing_now, status.text()); break;
    case UpdateStatus::Kind::Failed:
        message = messages::fill(messages::check_failed_dialog, display_line(status.text()));
        break;
    case UpdateStatus::Kind::Idle:
    case UpdateStatus::Kind::Checking:
    case UpdateStatus::Kind::Available: return;
    }
    platform::MessageDialog dialog;
    dialog.kind = platform::MessageKind::Info;
    dialog.message = std::move(message);
    updater.services->show_dialog(update_dialog_title(std::move(dialog)), [](bool) {});
}

void check_for_update(const Updater& updater, CheckMode mode, CheckDone done)
{
    updater.state->check_lock().lock([updater, mode, done = std::move(done)](platform::FifoMutex::Guard guard) mutable {
        run_check(updater, mode, std::move(guard), std::move(done));
    });
}

void check_for_update(const platform::App& app, CheckMode mode, CheckDone done)
{
    auto updater = updater_of(app);
    // Without an UpdateState the answer is Unsupported at once and no lock is taken.
    if (!updater) {
        if (done)
            done(UpdateStatus::unsupported());
        return;
    }
    check_for_update(*updater, mode, std::move(done));
}

void startup_update_check_task(const platform::App& app)
{
    platform::Runtime::shared().spawn([app] { check_for_update(app, CheckMode::Startup, nullptr); });
}

void menu_update_check_task(const platform::App& app)
{
    platform::Runtime::shared().spawn([app] { check_for_update(app, CheckMode::Interactive, nullptr); });
}

void periodic_update_check_round(const Updater& updater, std::chrono::milliseconds interval)
{
    std::this_thread::sleep_for(interval);
    std::promise<void> ended;
    auto future = ended.get_future();
    // The callback refers to the promise on this stack frame; waiting here keeps it alive until
    // the callback, which both skipped and finished checks call, has run.
    check_for_update(updater, CheckMode::Silent, [&ended](const UpdateStatus&) { ended.set_value(); });
    future.wait();
}

void run_periodic_update_checks(const platform::App& app)
{
    while (true) {
        // A fresh checker for every round, as for every other check.
        if (auto updater = updater_of(app))
            periodic_update_check_round(*updater, UPDATE_CHECK_INTERVAL);
        else
            std::this_thread::sleep_for(UPDATE_CHECK_INTERVAL);
    }
}

platform::Result<void> start_update_checks(const platform::App& app)
{
    const Home* home = app.state<Home>();
    const UpdateState* state = app.state<UpdateState>();
    // Without Home, an UpdateState or a service origin nothing starts, the status is left as it
    // is, and the result is still success.
    if (!home || !state || !is_service_origin(home->url))
        return {};
    // Only Unsupported becomes Idle, so a status set before this call is kept.
    state->with_status([](UpdateStatus& status) {
        if (status.kind() == UpdateStatus::Kind::Unsupported)
            status = UpdateStatus::idle();
    });
    startup_update_check_task(app);
    try {
        // The thread owns its own copy of app and is detached, as its loop never returns; if it
        // cannot be created, the start-up check has already been spawned.
        std::thread(run_periodic_update_checks, app).detach();
    } catch (const std::system_error& error) {
        return platform::make_error(std::string("unable to create the update check thread: ") + error.what());
    }
    return {};
}

} // namespace quillaberg
