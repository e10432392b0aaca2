// The inner state of a window, shared by the Linux window, dialog and bridge code.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/web_view_keys.h"
#include "platform/window.h"

namespace platform {

struct AppImpl;

// Always owned by a shared_ptr, so that callbacks can hand out handles.
struct WindowImpl : std::enable_shared_from_this<WindowImpl> {
    std::weak_ptr<AppImpl> app;
    std::string label;
    linux_impl::GObjectPtr<GtkWindow> window;
    WebKitWebView* webview = nullptr; // owned by the window
    NavigationHandler navigation;
    NewWindowHandler new_window;
    PageLoadHandler page_load;
    DownloadHandler download;
    std::vector<WindowEventHandler> event_handlers;
    // The main frame's last committed address, parsed once per load.
    std::optional<Url> committed_url;
    // Between the main frame's load-started and load-finished.
    bool main_frame_loading = false;
    // A load of the main frame failed and the engine puts its error page, at
    // the failed address, in place of the page; until another document
    // commits, what the window shows is no page of that address.
    enum class ErrorPage { None, Expected, Shown };
    ErrorPage error_page = ErrorPage::None;
    std::optional<std::string> failed_uri;
    // The main frame's document whose response the navigation handler
    // allowed, until it commits; and the last committed one it allowed.
    std::optional<std::string> allowed_response;
    std::optional<std::string> last_allowed;
    // Counts committed loads of the main frame, so that an answer meant for
    // one page is never delivered to the next.
    uint64_t page_generation = 0;
    linux_impl::WebViewKeys keys;
    std::vector<linux_impl::ScopedSignal> signals;
    bool destroyed = false;

    WebviewWindow handle();
};

namespace linux_impl {

inline GtkWindow* gtk_window_of(const WebviewWindow& window)
{
    auto impl = window.impl();
    return impl && !impl->destroyed ? impl->window.get() : nullptr;
}

} // namespace linux_impl

} // namespace platform
