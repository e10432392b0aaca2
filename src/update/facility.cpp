#include "src/update/facility.h"

#include <memory>

#include "config/app_context.h"
#include "platform/system.h"
#include "platform/update/updater.h"

namespace quillaberg {

namespace {

namespace update = platform::update;

// The bundle word of this build: it runs from an application bundle.
constexpr const char* bundle_type = "app";

update::RunningApp running_app(const platform::App& app)
{
    update::RunningApp running;
    running.version = app.context().package_info.version.to_string();
    running.target = platform::target_word();
    running.arch = platform::arch_word();
    running.bundle_type = bundle_type;
    running.bundle_path = app.bundle_path();
    running.user_agent = std::string(package_name) + "/" + running.version;
    running.identity = { bundle_identifier, executable_name };
    return running;
}

// A checker from the configuration's "updater" settings, built afresh for
// every use: the settings are compiled in, so this is cheap.
platform::Result<update::Checker> build_checker(const platform::App& app)
{
    const auto& plugins = app.context().config.plugins;
    auto entry = plugins.find("updater");
    auto settings = update::read_updater_settings(entry != plugins.end() ? entry->second : nlohmann::json::object());
    if (!settings)
        return platform::make_error(settings.error());
    return update::Checker::build(std::move(settings).value(), running_app(app));
}

} // namespace

void use_update_facility(const platform::App& app, UpdateServices& services)
{
    // The checker is built once for the services, before anything runs; a
    // failure to build it is every operation's error.
    auto checker = std::make_shared<const platform::Result<update::Checker>>(build_checker(app));
    services.check = [checker]() -> platform::Result<std::optional<platform::FoundUpdate>> {
        if (!*checker)
            return platform::make_error(checker->error());
        return (*checker)->check();
    };
    services.download = [checker](const platform::FoundUpdate& found) -> platform::Result<std::vector<uint8_t>> {
        if (!*checker)
            return platform::make_error(checker->error());
        return update::download(**checker, found);
    };
    services.verify
        = [checker](const platform::FoundUpdate& found, const std::vector<uint8_t>& archive) -> platform::Result<void> {
        if (!*checker)
            return platform::make_error(checker->error());
        return update::verify(**checker, found, archive);
    };
    services.install = [checker](const std::vector<uint8_t>& archive) -> platform::Result<InstalledBundle> {
        if (!*checker)
            return platform::make_error(checker->error());
        auto previous = update::install(**checker, archive);
        if (!previous)
            return platform::make_error(previous.error());
        // Shared by the two settlements; the last owner to go removes a
        // previous bundle that neither settled.
        auto kept = std::make_shared<update::PreviousBundle>(std::move(previous).value());
        return InstalledBundle { [kept] { kept->remove(); }, [kept] { return kept->put_back(); } };
    };
}

} // namespace quillaberg
