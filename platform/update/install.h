// Replacing a bundle folder with the tree of an update archive. Blocks on
// file work; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"
#include "platform/update/archive.h"

namespace platform::update {

struct InstallOptions {
    // The privileged swap helper, for a bundle whose folder is not writable.
    std::filesystem::path swap_helper;
    UnpackLimits limits;
};

// The bundle an install replaced, kept in its temporary folder beside the
// new one until the new version has started: then it is removed, or, when the
// new version cannot start, put back. Dropped with neither done, it is
// removed. Move-only; blocks on file work; any thread, one at a time.
class PreviousBundle {
public:
    // How the new bundle was put in place, and so how to undo it.
    enum class Placed { Exchanged, Moved };

    // Keeps nothing: removing is a no-op and putting back fails.
    PreviousBundle() = default;
    // `previous` is where the previous bundle now is, inside `temp_folder`.
    PreviousBundle(
        std::filesystem::path bundle, std::filesystem::path temp_folder, std::filesystem::path previous, Placed placed);
    PreviousBundle(PreviousBundle&& other) noexcept;
    PreviousBundle& operator=(PreviousBundle&& other) noexcept;
    PreviousBundle(const PreviousBundle&) = delete;
    PreviousBundle& operator=(const PreviousBundle&) = delete;
    ~PreviousBundle();

    // Whether a previous bundle is still kept.
    bool kept() const { return !m_temp_folder.empty(); }

    // Removes the previous bundle with its temporary folder.
    void remove();

    // Puts the previous bundle back at the bundle's path and removes the new
    // one. When that fails, the new bundle stays in place and the previous
    // one is left where it is, which the error names.
    Result<void> put_back();

private:
    std::filesystem::path m_bundle;
    std::filesystem::path m_temp_folder;
    std::filesystem::path m_previous;
    Placed m_placed = Placed::Exchanged;
};

// Unpacks `archive` into a temporary folder beside `bundle` (same file
// system), exchanges it with the bundle and refreshes the bundle's
// modification time. The previous bundle is kept and handed back; where the
// exchange needed administrator rights, nothing is kept. On any failure the
// bundle is left as it was and the bundle's folder holds exactly the entries
// it held before. The archive must already be verified.
Result<PreviousBundle> install_bundle(
    std::span<const uint8_t> archive, const std::filesystem::path& bundle, const InstallOptions& options);

} // namespace platform::update
