// The steps both install roads share, from a fresh temporary folder beside
// the bundle to the new bundle in its place. Blocks; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "platform/result.h"
#include "platform/update/archive.h"
#include "platform/update/bundle_check.h"
#include "platform/update/tree.h"

namespace platform::update {

// The owner, group and permissions the new tree takes from the bundle it
// replaces, on the administrator's road.
struct TreeOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0755;
};

struct ReplaceOptions {
    BundleIdentity identity;
    UnpackLimits limits;
    std::optional<TreeOwner> owner;
};

// The bundle an install replaced, kept in the install's temporary folder
// beside the new one until the new version has started: then it is removed,
// or, when the new version cannot start, put back. The folder stays locked
// while it is kept, so that no other install takes it for a leftover; one
// left by a process that ended is a leftover the next install removes.
// Dropped with neither done, it is removed. Move-only; blocks on file work;
// any thread, one at a time.
class PreviousBundle {
public:
    // How the new bundle was put in place, and so how to undo it.
    enum class Placed { Exchanged, Moved };

    // Keeps nothing: removing is a no-op and putting back fails.
    PreviousBundle() = default;
    // The bundle `bundle_name` of the slot's parent folder (shown as
    // `bundle_path`) holds the new tree; the previous bundle is in `slot`,
    // under the bundle's name when exchanged, as "previous" when moved.
    // `new_tree` is the tree now at the bundle's path, as it was unpacked.
    PreviousBundle(TempSlot slot, std::string bundle_name, std::filesystem::path bundle_path, Placed placed,
        std::optional<FileId> new_tree = std::nullopt);

    // Whether a previous bundle is still kept.
    bool kept() const { return m_slot != nullptr; }

    // Removes the previous bundle with its temporary folder.
    void remove() { m_slot.reset(); }

    // Removes the previous bundle with its temporary folder only while the
    // bundle's path holds the new tree as unpacked, the temporary folder is
    // still under its name and holds the bundle `checked` where this put
    // it. On any mismatch someone else changed the folder: the previous
    // bundle goes back to the bundle's path where it can, nothing is
    // removed, nothing is kept, and the error says where the previous
    // bundle is.
    Result<void> remove_if_unchanged(FileId checked);

    // Puts the previous bundle back at the bundle's path, syncs the bundle's
    // folder and removes the new bundle. When that fails, the new bundle
    // stays in place and the previous one is left where it is, which the
    // error names; nothing is kept then.
    Result<void> put_back();

private:
    std::unique_ptr<TempSlot> m_slot;
    std::string m_name;
    std::filesystem::path m_bundle_path;
    Placed m_placed = Placed::Exchanged;
    std::optional<FileId> m_new_tree;
};

struct Replaced {
    Result<PreviousBundle> result = PreviousBundle();
    // The user may not write the bundle's folder: nothing was changed, and
    // only the administrator's road can go on.
    bool needs_administrator = false;
};

// Removes leftovers of ended installs, unpacks `archive` into a new
// temporary folder in `parent`, checks the tree, syncs it, exchanges it with
// the bundle `name` of `parent` (shown as `bundle_path`), syncs `parent` and
// refreshes the bundle's modification time. Answers the previous bundle,
// kept in the temporary folder. On failure the bundle and `parent` hold
// exactly what they held before, unless the previous bundle could not be put
// back, which the error names.
Replaced replace_bundle_at(int parent, const std::string& name, const std::filesystem::path& bundle_path,
    std::span<const uint8_t> archive, const ReplaceOptions& options);

} // namespace platform::update
