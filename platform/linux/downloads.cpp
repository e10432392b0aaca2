#include "platform/linux/downloads.h"

#include <glib/gstdio.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_name.h"
#include "platform/linux/app_impl.h"

namespace platform::linux_impl {

namespace {

struct DownloadState {
    DownloadId id = 0;
    std::weak_ptr<AppImpl> app;
    std::weak_ptr<WindowImpl> window;
    std::optional<Url> url;
    std::string destination;
    bool failed = false;
};

// The id of the next download; downloads start on the main thread only.
DownloadId next_download_id = 1;

std::filesystem::path download_folder()
{
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::filesystem::path path = folder ? folder : std::filesystem::path(g_get_home_dir()) / "Downloads";
    g_mkdir_with_parents(path.c_str(), 0755);
    return path;
}

// A file name the server suggested, reduced to a plain name inside the folder.
std::string safe_file_name(const char* suggested)
{
    std::string name = suggested ? std::filesystem::path(suggested).filename().string() : std::string();
    if (name.empty() || name == "." || name == "..")
        name = "download";
    return name;
}

// The engine writes a download to its destination with this added until it
// is complete, so the name must leave room for it.
constexpr std::string_view kPartialSuffix = ".wkdownload";

// The first "name", "name (1)", "name (2)", … that neither exists nor is
// promised to a download in flight, each shortened so that it fits the file
// system's limit on a name while in progress too (the extension kept).
std::filesystem::path unique_destination(AppImpl& app, const std::filesystem::path& folder, const std::string& name)
{
    for (int n = 0;; ++n) {
        const std::string suffix = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
        std::filesystem::path path = folder / fit_file_name(name, suffix, kMaxFileNameBytes - kPartialSuffix.size());
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !app.download_destinations.contains(path.string()))
            return path;
    }
}

void release_destination(DownloadState& state)
{
    if (auto app = state.app.lock(); app && !state.destination.empty())
        app->download_destinations.erase(state.destination);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data)
{
    auto& state = *static_cast<DownloadState*>(data);
    auto app = state.app.lock();
    auto window = state.window.lock();
    if (!app || !window || !state.url) {
        // Nobody to ask, or an address we cannot judge: no download.
        webkit_download_cancel(download);
        return TRUE;
    }
    std::filesystem::path destination = unique_destination(*app, download_folder(), safe_file_name(suggested_filename));
    if (!dispatch_download(*window, DownloadRequested { state.id, *state.url, destination })) {
        webkit_download_cancel(download);
        return TRUE;
    }
    state.destination = destination.string();
    app->download_destinations.insert(state.destination);
    GCharPtr uri(g_filename_to_uri(state.destination.c_str(), nullptr, nullptr));
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data)
{
    static_cast<DownloadState*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data)
{
    auto& state = *static_cast<DownloadState*>(data);
    release_destination(state);
    auto window = state.window.lock();
    if (!window || !state.url)
        return;
    std::optional<std::filesystem::path> path;
    if (const char* uri = webkit_download_get_destination(download)) {
        GCharPtr file(g_filename_from_uri(uri, nullptr, nullptr));
        if (file)
            path = std::filesystem::path(file.get());
    }
    dispatch_download(*window, DownloadFinished { state.id, *state.url, path, !state.failed });
}

void delete_state(gpointer data, GClosure*)
{
    delete static_cast<DownloadState*>(data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto& app = *static_cast<AppImpl*>(data);
    auto* state = new DownloadState;
    state->id = next_download_id++;
    state->app = app.self;
    if (WebKitWebView* webview = webkit_download_get_web_view(download))
        state->window = window_for_webview(app, webview);
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        if (auto url = Url::parse(webkit_uri_request_get_uri(request)))
            state->url = std::move(url).value();
    }
    // The state lives as long as the "finished" handler, the last one to run.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_finished), state, delete_state, GConnectFlags(0));
}

} // namespace

void watch_downloads(AppImpl& app, WebKitWebContext* context)
{
    static GQuark watched = g_quark_from_static_string("platform-downloads-watched");
    if (g_object_get_qdata(G_OBJECT(context), watched))
        return;
    g_object_set_qdata(G_OBJECT(context), watched, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

} // namespace platform::linux_impl
