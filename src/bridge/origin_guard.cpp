#include "src/bridge/origin_guard.h"

#include <chrono>
#include <future>

#include "platform/app.h"
#include "platform/main_thread.h"
#include "src/bridge/messages.h"
#include "src/web/home.h"
#include "src/web/origin.h"

namespace quillaberg {

namespace {

// Long enough for a busy main thread; a loop that has stopped never answers.
constexpr auto url_query_timeout = std::chrono::seconds(10);

platform::Result<platform::Url> current_url(const platform::WebviewWindow& webview)
{
    if (platform::is_main_thread())
        return webview.url();
    auto answer = std::make_shared<std::promise<platform::Result<platform::Url>>>();
    auto future = answer->get_future();
    platform::run_on_main([webview, answer] { answer->set_value(webview.url()); });
    if (future.wait_for(url_query_timeout) != std::future_status::ready)
        return platform::make_error("the main thread did not answer");
    return future.get();
}

} // namespace

platform::Result<void> ensure_app_origin(const platform::WebviewWindow& webview)
{
    const Home* home = webview.app().state<Home>();
    if (!home)
        return platform::make_error(messages::app_origin_only);
    auto url = current_url(webview);
    if (!url || !same_origin(home->url, *url))
        return platform::make_error(messages::app_origin_only);
    return {};
}

} // namespace quillaberg
