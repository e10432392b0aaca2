// Start-up failures of the setup step, run in child processes so that the
// exit status and the console line can be checked.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include "config/app_context.h"
#include "platform/app.h"
#include "src/main/setup.h"

namespace {

// Builds and runs an application from `context` under a private identifier.
int run_with(quillaberg::AppContext context)
{
    // Appending the process id keeps the identifier, and so the single-instance name, apart from
    // other test processes running at the same time.
    context.config.identity.identifier = "test.quillaberg.setup" + std::to_string(getpid());
    platform::AppBuilder builder;
    builder.setup([](platform::App& app) { return quillaberg::setup_app(app, quillaberg::LaunchMode::Autostart); });
    auto app = builder.build(std::move(context));
    // A failed build answers 3, not the 101 the tests expect, so it shows up as a wrong exit
    // status rather than a pass.
    if (!app)
        return 3;
    // No run handler is given, so the setup step decides the outcome; its status reaches the test
    // through std::exit.
    return app->run({});
}

TEST(SetupFailure, FolderAsFrontendAddressStopsStartUp)
{
    auto context = quillaberg::generate_context({});
    // A folder path in place of an address is expected to fail with the same message as a missing
    // address.
    context.config.frontend_dist = std::filesystem::path("/srv/site");
    // EXPECT_EXIT runs the statement in a child process and matches its stderr against the
    // pattern, so the trailing newline must appear too.
    EXPECT_EXIT(std::exit(run_with(std::move(context))), testing::ExitedWithCode(101),
        "Failed to setup app: 띄울 웹 주소가 없다\n");
}

TEST(SetupFailure, MissingFrontendAddressStopsStartUp)
{
    auto context = quillaberg::generate_context({});
    context.config.frontend_dist.reset();
    EXPECT_EXIT(std::exit(run_with(std::move(context))), testing::ExitedWithCode(101),
        "Failed to setup app: 띄울 웹 주소가 없다\n");
}

TEST(SetupFailure, EmptyWindowListStopsStartUp)
{
    auto context = quillaberg::generate_context({});
    context.config.windows.clear();
    EXPECT_EXIT(std::exit(run_with(std::move(context))), testing::ExitedWithCode(101),
        "Failed to setup app: main 창 설정이 없다\n");
}

// The front-end address is checked before the window list.
TEST(SetupFailure, MissingFrontendAddressAndWindowListStopsAtTheAddress)
{
    auto context = quillaberg::generate_context({});
    context.config.frontend_dist.reset();
    context.config.windows.clear();
    EXPECT_EXIT(std::exit(run_with(std::move(context))), testing::ExitedWithCode(101),
        "Failed to setup app: 띄울 웹 주소가 없다\n");
}

TEST(Setup, FirstEntryWithAnotherLabelIsBuiltButIsNoMainWindow)
{
    auto context = quillaberg::generate_context({});
    // Relabelling the only expected entry leaves no window labelled "main" in the list.
    context.config.windows.front().label = "other";
    EXPECT_EXIT(
        {
            context.config.identity.identifier = "test.quillaberg.label" + std::to_string(getpid());
            platform::AppBuilder builder;
            builder.setup([](platform::App& app) {
                auto result = quillaberg::setup_app(app, quillaberg::LaunchMode::Normal);
                bool other = app.window("other").has_value();
                bool main = app.window("main").has_value();
                // Exits with 0 only if setup succeeded, "other" was built and no "main" exists;
                // std::exit ends the child here, so the return below is never reached.
                std::exit(result && other && !main ? 0 : 1);
                return result;
            });
            auto app = builder.build(std::move(context));
            std::exit(app ? app->run({}) : 3);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
