#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <vector>

#include "platform/app.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/downloads.h"
#include "platform/linux/ipc.h"
#include "platform/linux/menu_impl.h"
#include "platform/linux/window_impl.h"
#include "platform/main_thread.h"

namespace platform {

using namespace linux_impl;

namespace {

const Error window_gone = make_error("the window no longer exists");

// Runs the window-event handlers; answers whether one prevented a close.
bool dispatch_window_event(WindowImpl& impl, WindowEvent::Kind kind)
{
    WindowEvent event(kind);
    WebviewWindow window = impl.handle();
    auto handlers = impl.event_handlers; // a handler may add another
    for (auto& handler : handlers)
        handler(window, event);
    return event.close_prevented();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& impl = *static_cast<WindowImpl*>(data);
    return dispatch_window_event(impl, WindowEvent::Kind::CloseRequested) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto& impl = *static_cast<WindowImpl*>(data);
    impl.destroyed = true;
    impl.webview = nullptr;
    dispatch_window_event(impl, WindowEvent::Kind::Destroyed);
    if (auto app = impl.app.lock())
        app->windows.erase(impl.label);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    dispatch_window_event(*static_cast<WindowImpl*>(data), WindowEvent::Kind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    dispatch_window_event(*static_cast<WindowImpl*>(data), WindowEvent::Kind::Unfocused);
    return FALSE;
}

// The page's editing keys reach the focused web view before the menu's
// shortcuts, as in a browser, so that the page sees them and may handle them
// itself; every other key keeps the window's order, shortcuts first. The web
// view takes every key press and answers it later: one the page leaves
// unhandled comes back through the window once more, the web view then lets
// it pass, and the menu's shortcut acts on it.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer)
{
    if (!is_editing_shortcut(*event))
        return FALSE;
    GtkWindow* window = GTK_WINDOW(widget);
    if (!gtk_window_propagate_key_event(window, event))
        gtk_window_activate_key(window, event);
    // Not handed on to the window's own handling, which would offer the key
    // to the web view a second time.
    return TRUE;
}

std::optional<Url> request_url(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return std::nullopt;
    auto url = Url::parse(uri);
    if (!url)
        return std::nullopt;
    return std::move(url).value();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& impl = *static_cast<WindowImpl*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto url = request_url(action);
        // An address that does not parse is refused: what the engine would
        // make of it is nothing the handler could have judged.
        if (url && (!impl.navigation || impl.navigation(*url, NavigationFrame::Unknown)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // No second window is ever opened; the handler decides what else happens.
        webkit_policy_decision_ignore(decision);
        if (auto url = request_url(action); url && impl.new_window) {
            WebviewWindow opener = impl.handle();
            impl.new_window(opener, *url);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only the main frame's document is asked about again; otherwise the
        // engine's default turns what it cannot show into a download.
        if (!impl.navigation || !webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        auto url = uri ? Url::parse(uri) : Result<Url>(make_error("no address"));
        if (url && impl.navigation(*url, NavigationFrame::Main)) {
            impl.allowed_response = uri;
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default: return FALSE;
    }
}

// A refused document is already in the main frame: go back to the last one
// the handler allowed, from the history when it is the previous entry.
void leave_refused_document(WindowImpl& impl)
{
    if (!impl.last_allowed)
        return;
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(impl.webview);
    WebKitBackForwardListItem* back = history ? webkit_back_forward_list_get_back_item(history) : nullptr;
    const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
    if (back_uri && *impl.last_allowed == back_uri)
        webkit_web_view_go_back(impl.webview);
    else
        webkit_web_view_load_uri(impl.webview, impl.last_allowed->c_str());
}

// The main frame committed `uri`. A document with no response (about:, an
// error page, one restored from the history) was not asked about yet.
void check_committed_document(WindowImpl& impl, const char* uri)
{
    const bool answered = uri && impl.allowed_response == uri;
    impl.allowed_response.reset();
    if (answered || (impl.committed_url && impl.navigation(*impl.committed_url, NavigationFrame::Main))) {
        impl.last_allowed = uri;
        return;
    }
    leave_refused_document(impl);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto& impl = *static_cast<WindowImpl*>(data);
    if (auto url = request_url(action); url && impl.new_window) {
        WebviewWindow opener = impl.handle();
        impl.new_window(opener, *url);
    }
    return nullptr;
}

// None of the engine's own script dialogs ever appears: the top frame's
// alert and confirm go through the message-dialog facility, and what still
// reaches the engine (frames, every prompt, leaving the page) is answered at
// once. An alert returns, a confirm answers false, a prompt null (no text is
// set), and the page may be left.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer)
{
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, TRUE); break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_PROMPT: break;
    }
    return TRUE;
}

// The engine answers a failed load of the main frame with its error page,
// loaded at the failed address, except for the loads it gives up on purpose:
// one cancelled (another load took its place, or it was stopped), one a
// policy decision ended (a refused response, a download), one a plug-in
// takes. Those leave the page as it was.
bool engine_shows_error_page(const GError* error)
{
    return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        && !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        && !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

// Runs before the engine's own handler, which then shows its error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data)
{
    auto& impl = *static_cast<WindowImpl*>(data);
    if (failing_uri && engine_shows_error_page(error)) {
        impl.error_page = WindowImpl::ErrorPage::Expected;
        impl.failed_uri = failing_uri;
    }
    return FALSE;
}

// The error page has no response of its own: it is recognised as the first
// document to commit at the failed address after the failure. Any other
// document ends the error state.
void note_committed_document(WindowImpl& impl, const char* uri)
{
    if (impl.error_page == WindowImpl::ErrorPage::Expected && uri && impl.failed_uri == uri) {
        impl.error_page = WindowImpl::ErrorPage::Shown;
        return;
    }
    impl.error_page = WindowImpl::ErrorPage::None;
    impl.failed_uri.reset();
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data)
{
    auto& impl = *static_cast<WindowImpl*>(data);
    const char* uri = webkit_web_view_get_uri(webview);
    if (event == WEBKIT_LOAD_COMMITTED) {
        note_committed_document(impl, uri);
        impl.committed_url.reset();
        if (uri)
            if (auto url = Url::parse(uri))
                impl.committed_url = std::move(url).value();
        ++impl.page_generation;
        if (impl.navigation)
            check_committed_document(impl, uri);
        return;
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
        return;
    impl.main_frame_loading = event == WEBKIT_LOAD_STARTED;
    if (!impl.page_load || !uri)
        return;
    auto url = Url::parse(uri);
    if (!url)
        return;
    WebviewWindow window = impl.handle();
    impl.page_load(window, *url, event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
}

// The page address a window entry names: "index.html" stands for the
// front-end address itself, another path is joined to it, an absolute URL is
// taken as it is.
Result<Url> page_address(const std::optional<Url>& frontend, const std::string& path)
{
    if (auto absolute = Url::parse(path))
        return absolute;
    if (!frontend)
        return make_error("the window's page has no front-end address to resolve against");
    if (path == "index.html")
        return *frontend;
    return Url::parse(path, &*frontend);
}

void apply_geometry(GtkWindow* window, const WindowConfig& config)
{
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, int(config.width), int(config.height));
    GdkGeometry geometry {};
    int hints = 0;
    if (config.min_width || config.min_height) {
        geometry.min_width = int(config.min_width.value_or(0));
        geometry.min_height = int(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = int(config.max_width.value_or(G_MAXSHORT));
        geometry.max_height = int(config.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (config.x && config.y)
        gtk_window_move(window, int(*config.x), int(*config.y));
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    if (config.visible_on_all_workspaces)
        gtk_window_stick(window);
}

} // namespace

WebviewWindow WindowImpl::handle()
{
    return WebviewWindow(shared_from_this());
}

const std::string& WebviewWindow::label() const
{
    return m_impl->label;
}

App WebviewWindow::app() const
{
    return App(m_impl->app.lock());
}

Result<void> WebviewWindow::show()
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    gtk_widget_show(GTK_WIDGET(m_impl->window.get()));
    return {};
}

Result<void> WebviewWindow::hide()
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    gtk_widget_hide(GTK_WIDGET(m_impl->window.get()));
    return {};
}

Result<void> WebviewWindow::unminimize()
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    gtk_window_deiconify(m_impl->window.get());
    return {};
}

Result<void> WebviewWindow::set_focus()
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    gtk_window_present(m_impl->window.get());
    gtk_widget_grab_focus(GTK_WIDGET(m_impl->webview));
    return {};
}

Result<void> WebviewWindow::close()
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    gtk_window_close(m_impl->window.get());
    return {};
}

bool WebviewWindow::is_visible() const
{
    assert_main_thread();
    return !m_impl->destroyed && gtk_widget_get_visible(GTK_WIDGET(m_impl->window.get()));
}

bool WebviewWindow::loading() const
{
    assert_main_thread();
    return !m_impl->destroyed && m_impl->main_frame_loading;
}

bool WebviewWindow::shows_error_page() const
{
    assert_main_thread();
    return !m_impl->destroyed && m_impl->error_page != WindowImpl::ErrorPage::None;
}

Result<Url> WebviewWindow::url() const
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    if (!m_impl->committed_url)
        return make_error("the page has not loaded yet");
    return *m_impl->committed_url;
}

Result<void> WebviewWindow::navigate(const Url& url)
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    webkit_web_view_load_uri(m_impl->webview, url.href().c_str());
    return {};
}

Result<void> WebviewWindow::reload()
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    webkit_web_view_reload(m_impl->webview);
    return {};
}

Result<void> WebviewWindow::eval(const std::string& script)
{
    assert_main_thread();
    if (m_impl->destroyed)
        return window_gone;
    webkit_web_view_evaluate_javascript(
        m_impl->webview, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

void WebviewWindow::on_window_event(WindowEventHandler handler)
{
    assert_main_thread();
    m_impl->event_handlers.push_back(std::move(handler));
}

WebviewWindowBuilder::WebviewWindowBuilder(App& app, WindowConfig config)
    : m_app(app)
    , m_config(std::move(config))
{
}

WebviewWindowBuilder& WebviewWindowBuilder::initialization_script_for_main_only(std::string script)
{
    m_main_frame_scripts.push_back(std::move(script));
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHandler handler)
{
    m_navigation = std::move(handler);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(NewWindowHandler handler)
{
    m_new_window = std::move(handler);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_page_load(PageLoadHandler handler)
{
    m_page_load = std::move(handler);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_download(DownloadHandler handler)
{
    m_download = std::move(handler);
    return *this;
}

Result<WebviewWindow> WebviewWindowBuilder::build()
{
    assert_main_thread();
    AppImpl& app = *m_app.impl();
    if (app.windows.contains(m_config.label))
        return make_error("a window labelled " + m_config.label + " already exists");
    auto address = page_address(app.frontend_url, m_config.url);
    if (!address)
        return make_error(address.error());

    // A task may hold the last handle; the window is still released here.
    auto impl = make_main_thread_shared<WindowImpl>();
    impl->app = app.self;
    impl->label = m_config.label;
    impl->navigation = std::move(m_navigation);
    impl->new_window = std::move(m_new_window);
    impl->page_load = std::move(m_page_load);
    impl->download = std::move(m_download);

    auto content = GObjectPtr<WebKitUserContentManager>::take(webkit_user_content_manager_new());
    install_invoke_bridge(app, *impl, content.get());
    for (const auto& source : m_main_frame_scripts) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    GObjectPtr<WebKitWebContext> ephemeral;
    WebKitWebContext* context = web_context(app);
    if (m_config.incognito) {
        ephemeral = GObjectPtr<WebKitWebContext>::take(webkit_web_context_new_ephemeral());
        context = ephemeral.get();
    }
    watch_downloads(app, context);

    auto* webview = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_enable_javascript(settings, !m_config.javascript_disabled);
    if (m_config.user_agent)
        webkit_settings_set_user_agent(settings, m_config.user_agent->c_str());
    impl->webview = webview;

    GtkWidget* window = gtk_application_window_new(app.gtk_app.get());
    impl->window = GObjectPtr<GtkWindow>::wrap(GTK_WINDOW(window));
    apply_geometry(GTK_WINDOW(window), m_config);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    gtk_widget_show(GTK_WIDGET(webview));

    WindowImpl* raw = impl.get();
    impl->signals.emplace_back(window, "delete-event", G_CALLBACK(on_delete_event), raw);
    impl->signals.emplace_back(window, "destroy", G_CALLBACK(on_destroy), raw);
    impl->signals.emplace_back(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    impl->signals.emplace_back(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    impl->signals.emplace_back(window, "key-press-event", G_CALLBACK(on_key_press), raw);
    watch_web_view_keys(webview, impl->keys, impl->signals);
    impl->signals.emplace_back(webview, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    impl->signals.emplace_back(webview, "create", G_CALLBACK(on_create), raw);
    impl->signals.emplace_back(webview, "script-dialog", G_CALLBACK(on_script_dialog), raw);
    impl->signals.emplace_back(webview, "load-changed", G_CALLBACK(on_load_changed), raw);
    impl->signals.emplace_back(webview, "load-failed", G_CALLBACK(on_load_failed), raw);

    app.windows.emplace(impl->label, impl);
    webkit_web_view_load_uri(webview, address->href().c_str());
    if (m_config.visible)
        gtk_widget_show(window);
    return WebviewWindow(impl);
}

namespace linux_impl {

std::shared_ptr<WindowImpl> window_for_webview(AppImpl& app, WebKitWebView* webview)
{
    for (auto& [label, window] : app.windows)
        if (window->webview == webview)
            return window;
    return nullptr;
}

bool dispatch_download(WindowImpl& window, const DownloadEvent& event)
{
    if (!window.download)
        return true;
    WebviewWindow handle = window.handle();
    return window.download(handle, event);
}

} // namespace linux_impl

} // namespace platform
