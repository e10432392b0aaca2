// The main window's downloads: every download goes where the web view
// proposes, and a finished one is shown in the file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/launcher.h"
#include "platform/window.h"

namespace quillaberg {

// Each download's destination from its request to its finish, keyed by the
// download itself, so that downloads of one address keep theirs apart. Any
// thread.
class DownloadRegistry {
public:
    // The process-wide registry, created empty on first use.
    static DownloadRegistry& shared();

    // Stores `destination` for the download `id`, replacing an earlier one.
    void remember(platform::DownloadId id, std::filesystem::path destination);
    // Removes the entry of the download `id` and answers its destination, if any.
    std::optional<std::filesystem::path> take(platform::DownloadId id);
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<platform::DownloadId, std::filesystem::path> m_destinations;
};

using FileRevealer = std::function<void(const std::filesystem::path& path, platform::LaunchFailureHandler on_failure)>;

// The download handler of the main window: hands the event on and lets
// every download proceed. Main thread.
bool on_main_download(platform::WebviewWindow& window, const platform::DownloadEvent& event);

// A request is remembered and left as proposed; a finish forgets it and, on
// success, reveals the file: the finish report's path, else the remembered
// destination. A failed or cancelled download ends there without a word; a
// reveal that cannot start is written to standard error.
void handle_download_event(
    const platform::DownloadEvent& event, DownloadRegistry& registry, const FileRevealer& reveal);

} // namespace quillaberg
