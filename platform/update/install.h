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

// Unpacks `archive` into a temporary folder beside `bundle` (same file
// system), exchanges it with the bundle, refreshes the bundle's modification
// time and removes the previous bundle. On any failure the bundle is left as
// it was and the bundle's folder holds exactly the entries it held before.
// The archive must already be verified.
Result<void> install_bundle(
    std::span<const uint8_t> archive, const std::filesystem::path& bundle, const InstallOptions& options);

} // namespace platform::update
