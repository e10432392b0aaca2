/*
 * Tracks each download's proposed destination from its request to its finish in a mutex-guarded
 * map, then reveals the finished file. on_main_download passes every window event, the shared
 * registry and the platform's reveal function to handle_download_event, which takes the registry
 * and revealer as arguments so that others can be passed in.
 */
#include "src/web/downloads.h"

#include <type_traits>
#include <variant>

#include "src/console.h"
#include "src/web/messages.h"

namespace quillaberg {

DownloadRegistry& DownloadRegistry::shared()
{
    // A function-local static is initialised once, even with several threads racing to the first
    // call.
    static DownloadRegistry registry;
    return registry;
}

void DownloadRegistry::remember(platform::DownloadId id, std::filesystem::path destination)
{
    std::lock_guard lock(m_mutex);
    // A second request with the same id overwrites the first, so an id never has two entries.
    m_destinations.insert_or_assign(id, std::move(destination));
}

std::optional<std::filesystem::path> DownloadRegistry::take(platform::DownloadId id)
{
    std::lock_guard lock(m_mutex);
    // extract finds and removes under one lock, so a second take for the same id gets nullopt.
    auto node = m_destinations.extract(id);
    if (!node)
        return std::nullopt;
    return std::move(node.mapped());
}

size_t DownloadRegistry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_destinations.size();
}

void handle_download_event(const platform::DownloadEvent& event, DownloadRegistry& registry, const FileRevealer& reveal)
{
    if (const auto* requested = std::get_if<platform::DownloadRequested>(&event)) {
        // The proposed destination stays as it is.
        registry.remember(requested->id, requested->destination);
        return;
    }
    // Anything that is not a request is treated as a finish; std::get throws
    // std::bad_variant_access if the event holds some other alternative.
    const auto& finished = std::get<platform::DownloadFinished>(event);
    // The entry goes in every case, so that a failed download leaves none.
    std::optional<std::filesystem::path> remembered = registry.take(finished.id);
    if (!finished.success)
        return;
    // The finish report's path wins: with a remembered path and a reported one, the reported one
    // is revealed.
    const std::optional<std::filesystem::path> path = finished.path ? finished.path : remembered;
    if (!path)
        return;
    reveal(*path, [](platform::IoErrorKind kind) {
        write_failure_line(messages::reveal_download_failed, platform::io_error_kind_text(kind));
    });
}

bool on_main_download(platform::WebviewWindow&, const platform::DownloadEvent& event)
{
    handle_download_event(event, DownloadRegistry::shared(), platform::reveal_file);
    return true;
}

} // namespace quillaberg
