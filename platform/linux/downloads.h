// Download plumbing between the web context and the windows' download handlers.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/window.h"

namespace platform {
struct AppImpl;
struct WindowImpl;
} // namespace platform

namespace platform::linux_impl {

// Connects the context's download signal once per context.
void watch_downloads(AppImpl& app, WebKitWebContext* context);

std::shared_ptr<WindowImpl> window_for_webview(AppImpl& app, WebKitWebView* webview);
// Hands `event` to the window's download handler; answers whether the download may go on.
bool dispatch_download(WindowImpl& window, const DownloadEvent& event);

} // namespace platform::linux_impl
