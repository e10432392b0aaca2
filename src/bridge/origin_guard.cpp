/*
 * Decides whether a web view's page shares the origin of the app's Home address. It does so either
 * directly on the main thread or, for tasks, by posting the check to the main thread and receiving
 * the verdict on a runtime worker.
 */
#include "src/bridge/origin_guard.h"

#include <chrono>

#include "platform/app.h"
#include "platform/main_thread.h"
#include "src/bridge/messages.h"
#include "src/web/home.h"
#include "src/web/origin.h"

namespace quillaberg {

namespace {

// Long enough for a busy main thread; a loop that has stopped never answers.
constexpr std::chrono::milliseconds url_query_timeout { 10'000 };

platform::Result<void> judge(const platform::WebviewWindow& webview)
{
    const Home* home = webview.app().state<Home>();
    // A missing Home, or a url() that fails, is refused the same way as a foreign origin.
    if (!home)
        return platform::make_error(messages::app_origin_only);
    auto url = webview.url();
    if (!url || !same_origin(home->url, *url))
        return platform::make_error(messages::app_origin_only);
    return {};
}

} // namespace

platform::Result<void> ensure_app_origin(const platform::WebviewWindow& webview)
{
    platform::assert_main_thread();
    return judge(webview);
}

void ensure_app_origin(const platform::WebviewWindow& webview,
    platform::UniqueFunction<void(platform::Result<void>)> then, platform::Runtime& runtime)
{
    auto answer = platform::await_reply<platform::Result<void>>(
        runtime, url_query_timeout, [then = std::move(then)](std::optional<platform::Result<void>> verdict) mutable {
            // An absent verdict, which is what await_reply gives when no reply came in time,
            // becomes a refusal with the same text.
            then(verdict ? std::move(*verdict) : platform::make_error(messages::app_origin_only));
        });
    platform::run_on_main([webview, answer] { answer.send(judge(webview)); });
}

} // namespace quillaberg
