// A real window whose page fails to load: the engine's error page, which
// stands at the failed address, is told apart from a page of that address
// until another document takes its place.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/window.h"

namespace {

// An address on the loopback where nothing listens: a port the kernel just
// gave out and that was closed again, so a connection is refused.
std::string refusing_address()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return {};
    }
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

struct Seen {
    std::string url;
    bool loading = false;
    bool error_page = false;
};

TEST(WindowErrorPage, AFailedLoadShowsTheErrorPageUntilAnotherDocumentLoads)
{
    const std::string failing = refusing_address();
    ASSERT_FALSE(failing.empty());

    const std::string first = "data:text/html,<p>first</p>";
    const std::string back = "data:text/html,<p>back</p>";
    platform::Context context;
    context.config.identity = { "Test", "1.0.0", "test.platform.errorpage" + std::to_string(getpid()) };
    platform::WindowConfig entry;
    entry.label = "main";
    entry.url = first;
    entry.visible = false;
    context.config.windows = { entry };

    // What the window says at every finished load, as the page-load handler
    // sees it: a page, then a load of the refusing address, its error page,
    // then a page that loads.
    std::vector<Seen> finished;
    auto go = [](platform::WebviewWindow& window, const std::string& address) {
        auto url = platform::Url::parse(address);
        return url && window.navigate(*url);
    };

    platform::AppBuilder builder;
    builder.setup([&](platform::App& app) -> platform::Result<void> {
        auto window = platform::WebviewWindowBuilder(app, app.context().config.windows.front())
                          .on_page_load([&](platform::WebviewWindow& window, const platform::Url& url,
                                            platform::PageLoadEvent event) {
                              if (event != platform::PageLoadEvent::Finished)
                                  return;
                              finished.push_back({ url.href(), window.loading(), window.shows_error_page() });
                              const std::string& at = finished.back().url;
                              bool ok = true;
                              if (finished.size() == 1)
                                  ok = go(window, failing);
                              else if (at == failing && finished.back().error_page)
                                  ok = go(window, back);
                              if (!ok || at == back)
                                  window.app().exit(ok ? 0 : 2);
                          })
                          .build();
        if (!window)
            return platform::make_error(window.error());
        return {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
            static_cast<platform::App*>(data)->exit(1);
            return G_SOURCE_REMOVE;
        },
        &*app);
    ASSERT_EQ(app->run({}), 0) << "the loads did not finish";

    // The failed load finishes (at the address of the page it leaves), then
    // its error page (at the failed address): no page of the failed address
    // is shown at either point. The page that loads afterwards ends it.
    ASSERT_GE(finished.size(), 3U);
    EXPECT_EQ(finished.front().url, first);
    EXPECT_FALSE(finished.front().error_page);
    for (size_t i = 1; i + 1 < finished.size(); ++i) {
        EXPECT_FALSE(finished[i].loading) << i;
        EXPECT_TRUE(finished[i].error_page) << i << " at " << finished[i].url;
    }
    EXPECT_EQ(finished[finished.size() - 2].url, failing);
    EXPECT_EQ(finished.back().url, back);
    EXPECT_FALSE(finished.back().error_page);
}

} // namespace
