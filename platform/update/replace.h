// The steps both install roads share, from a fresh temporary folder beside
// the bundle to the new bundle in its place. Blocks; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "platform/result.h"
#include "platform/update/archive.h"
#include "platform/update/bundle_check.h"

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

struct Replaced {
    Result<void> result;
    // The user may not write the bundle's folder: nothing was changed, and
    // only the administrator's road can go on.
    bool needs_administrator = false;
};

// Removes leftovers of ended installs, unpacks `archive` into a new
// temporary folder in `parent`, checks the tree, syncs it, exchanges it with
// the bundle `name` of `parent` (shown as `bundle_path`), syncs `parent`,
// refreshes the bundle's modification time and removes the previous bundle.
// On failure the bundle and `parent` hold exactly what they held before,
// unless the previous bundle could not be put back, which the error names.
Replaced replace_bundle_at(int parent, const std::string& name, const std::filesystem::path& bundle_path,
    std::span<const uint8_t> archive, const ReplaceOptions& options);

} // namespace platform::update
