#include "src/update/install.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/console.h"
#include "src/update/display_text.h"
#include "src/update/messages.h"
#include "src/update/update_checks.h"

namespace quillaberg {

namespace {

enum class Start { AlreadyInstalling, NothingToInstall, Started };

// Download, verification and replacement: the blocking part, no lock held.
// A failed download's text may quote what the server sent, so it is
// bounded; the verifier's and the install's texts are the program's own and
// stay whole (a path to recover from may be in them).
platform::Result<InstalledBundle> fetch_verify_replace(
    const UpdateServices& services, const platform::FoundUpdate& update)
{
    auto archive = services.download(update);
    if (!archive)
        return platform::make_error(server_text(archive.error()));
    if (auto verified = services.verify(update, *archive); !verified)
        return platform::make_error(verified.error());
    return services.install(*archive);
}

// A failed download, verification, replacement or restart: one line on
// standard error, then the status "failed" with the whole text (line breaks
// kept for the page), unless something else changed the status meanwhile.
platform::Result<void> fail_install(const Updater& updater, std::string_view error)
{
    const std::string text(error);
    write_failure_line(messages::install_failed_line, display_line(text));
    updater.state->with_status([&text](UpdateStatus& status) {
        if (status.kind() == UpdateStatus::Kind::Installing)
            status = UpdateStatus::failed(text);
    });
    return platform::make_error(text);
}

// Keeps the answer of an install that restarted until the process ends.
// The install never answers then, and neither may its answer's release: a
// page's call would settle with an empty answer. Deliberately leaked, like
// the runtime, so that nothing releases it during the exit either.
void keep_unanswered(InstallDone done)
{
    static std::mutex* mutex = new std::mutex;
    static auto* kept = new std::vector<InstallDone>;
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(done));
}

// The install's last step, on the main thread: hand the instance over to
// the new version. Once it runs, the previous bundle is removed off the main
// thread and this process ends; when it does not start, the previous bundle
// comes back before this process takes the name back, and the install fails.
void restart_after_install(const Updater& updater, const std::shared_ptr<InstalledBundle>& installed, InstallDone done)
{
    updater.services->restart(
        [updater, installed, done = std::move(done)](const platform::Result<void>& restarted) mutable {
            if (restarted) {
                keep_unanswered(std::move(done));
                auto services = updater.services;
                updater.runtime->spawn_blocking([installed] { installed->remove_previous(); },
                    [services](const platform::Result<void>&) { services->exit(); });
                return;
            }
            std::string text = messages::fill(messages::new_version_did_not_start, restarted.error());
            if (auto put_back = installed->put_back_previous(); !put_back)
                text += "; " + put_back.error();
            done(fail_install(updater, text));
        });
}

} // namespace

void install_update(const Updater& updater, InstallDone done)
{
    std::optional<platform::FoundUpdate> update;
    Start start = updater.state->with_status_and_pending(
        [&update](UpdateStatus& status, std::optional<platform::FoundUpdate>& pending) {
            if (status.kind() == UpdateStatus::Kind::Installing)
                return Start::AlreadyInstalling;
            if (status.kind() != UpdateStatus::Kind::Available)
                return Start::NothingToInstall;
            status = UpdateStatus::installing(status.text());
            update = std::exchange(pending, std::nullopt);
            return Start::Started;
        });
    if (start == Start::AlreadyInstalling)
        return done(platform::make_error(messages::already_installing));
    if (start == Start::NothingToInstall)
        return done(platform::make_error(messages::nothing_to_install));
    if (!update) {
        updater.state->with_status([](UpdateStatus& status) {
            if (status.kind() == UpdateStatus::Kind::Installing)
                status = UpdateStatus::failed(messages::no_stored_update);
        });
        return done(platform::make_error(messages::no_stored_update));
    }

    auto services = updater.services;
    updater.runtime->spawn_blocking(
        [services, update = std::move(*update)] { return fetch_verify_replace(*services, update); },
        [updater, done = std::move(done)](platform::Result<platform::Result<InstalledBundle>> job) mutable {
            platform::Result<InstalledBundle> replaced
                = job ? std::move(job).value() : platform::make_error(job.error());
            if (!replaced)
                return done(fail_install(updater, replaced.error()));
            // The restart hands the instance over on the main thread. On
            // success the process ends and nobody hears back; should the new
            // version not become the instance, the previous bundle comes back
            // and the install counts as failed.
            struct Restart {
                std::shared_ptr<InstalledBundle> installed;
                InstallDone done;
            };
            auto restart = std::make_shared<Restart>(
                Restart { std::make_shared<InstalledBundle>(std::move(replaced).value()), std::move(done) });
            updater.services->run_on_main(
                [updater, restart] { restart_after_install(updater, restart->installed, std::move(restart->done)); });
        });
}

void install_update(const platform::App& app, InstallDone done)
{
    auto updater = updater_of(app);
    if (!updater)
        return done(platform::make_error(messages::nothing_to_install));
    install_update(*updater, std::move(done));
}

void install_update_task(const Updater& updater)
{
    Updater copy = updater;
    updater.runtime->spawn([copy] {
        install_update(copy, [copy](const platform::Result<void>& installed) {
            if (installed)
                return;
            platform::MessageDialog dialog;
            dialog.kind = platform::MessageKind::Error;
            dialog.message = messages::fill(messages::install_failed_dialog, display_line(installed.error()));
            copy.services->show_dialog(update_dialog_title(std::move(dialog)), [](bool) {});
        });
    });
}

void install_update_task(const platform::App& app)
{
    if (auto updater = updater_of(app))
        install_update_task(*updater);
}

void on_install_prompt_answer(const Updater& updater, bool affirmative)
{
    // "나중에", Escape or closing the box: the update stays available for
    // the page or a later prompt.
    if (affirmative)
        install_update_task(updater);
}

} // namespace quillaberg
