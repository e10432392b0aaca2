// A top-level window holding one web view, and the builder that makes it.
// Every operation here runs on the main thread; other threads use run_on_main.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/context.h"
#include "platform/result.h"
#include "platform/url.h"

namespace platform {

class App;
struct WindowImpl;

enum class PageLoadEvent { Started, Finished };

// A download is reported twice: when it is about to start, with a destination
// the handler may change, and when it has ended. Both reports carry the
// download's id, which no other download of the process has.
using DownloadId = std::uint64_t;
struct DownloadRequested {
    DownloadId id;
    Url url;
    std::filesystem::path& destination;
};
struct DownloadFinished {
    DownloadId id;
    Url url;
    std::optional<std::filesystem::path> path;
    // False for a download that failed or was cancelled.
    bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// A close request can be prevented by the handler; every other event is
// informational.
class WindowEvent {
public:
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
    explicit WindowEvent(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    void prevent_close() const { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    Kind m_kind;
    mutable bool m_close_prevented = false;
};

class WebviewWindow;

// Which frame a navigation is asked about. Before a navigation starts the
// engine does not say whether it is the main frame's or a frame's
// (`Unknown`); the main frame is asked again (`Main`) before its new document
// replaces the page: when the document's response arrives or, for a document
// without one (about:), when it commits.
enum class NavigationFrame { Unknown, Main };

using NavigationHandler = std::function<bool(const Url& target, NavigationFrame frame)>;
// The web view never opens a second window; the handler decides what else to do.
using NewWindowHandler = std::function<void(WebviewWindow& opener, const Url& target)>;
using PageLoadHandler = std::function<void(WebviewWindow& window, const Url& url, PageLoadEvent event)>;
using DownloadHandler = std::function<bool(WebviewWindow& window, const DownloadEvent& event)>;
using WindowEventHandler = std::function<void(WebviewWindow& window, const WindowEvent& event)>;

// A handle to a window with its web view. Copies refer to the same window.
class WebviewWindow {
public:
    explicit WebviewWindow(std::shared_ptr<WindowImpl> impl)
        : m_impl(std::move(impl))
    {
    }

    const std::string& label() const;
    // The application the window belongs to.
    App app() const;

    Result<void> show();
    Result<void> hide();
    Result<void> unminimize();
    Result<void> set_focus();
    // Asks the window to close, as its close button does: a handler may prevent it.
    Result<void> close();
    bool is_visible() const;

    // The address of the main frame's last committed load; what the page
    // shown really is, unlike the address of a load still in flight.
    Result<Url> url() const;
    // True while a load of the main frame has started and not finished; the
    // page-load handler's finished event comes after this turns false.
    bool loading() const;
    // True from a failed load of the main frame (one the engine answers with
    // its error page, shown at the failed address) until a document other
    // than that error page commits: the page shown is then none of the
    // address url() names.
    bool shows_error_page() const;
    Result<void> navigate(const Url& url);
    Result<void> reload();
    // Runs `script` in the main frame of the current page; the result is dropped.
    Result<void> eval(const std::string& script);

    void on_window_event(WindowEventHandler handler);

    std::shared_ptr<WindowImpl> impl() const { return m_impl; }

private:
    std::shared_ptr<WindowImpl> m_impl;
};

// The window's web view never shows a script dialog of the engine's own: an
// alert the engine would show returns at once, a confirm answers false, a
// prompt null, and leaving a page is always allowed. (The message-dialog
// facility puts the top frame's alert and confirm in message dialogs.)
class WebviewWindowBuilder {
public:
    // A builder for the window that `config` describes.
    WebviewWindowBuilder(App& app, WindowConfig config);

    // A script that runs in every top-level document before the page's own
    // scripts, never in frames.
    WebviewWindowBuilder& initialization_script_for_main_only(std::string script);
    // Asked before every navigation of the main frame or a frame, and again
    // for the main frame's new document (see NavigationFrame); false cancels.
    // A navigation to an address that does not parse is cancelled without
    // asking. A main-frame document that was committed without a response
    // and is then refused is left for the last document the handler allowed.
    // Main thread.
    WebviewWindowBuilder& on_navigation(NavigationHandler handler);
    WebviewWindowBuilder& on_new_window(NewWindowHandler handler);
    WebviewWindowBuilder& on_page_load(PageLoadHandler handler);
    WebviewWindowBuilder& on_download(DownloadHandler handler);

    Result<WebviewWindow> build();

private:
    App& m_app;
    WindowConfig m_config;
    std::vector<std::string> m_main_frame_scripts;
    NavigationHandler m_navigation;
    NewWindowHandler m_new_window;
    PageLoadHandler m_page_load;
    DownloadHandler m_download;
};

} // namespace platform
