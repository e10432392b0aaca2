// Replacing a bundle folder with the tree of an update archive. Blocks on
// file work; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/result.h"
#include "platform/update/archive.h"
#include "platform/update/bundle_check.h"
#include "platform/update/replace.h"

namespace platform::update {

struct InstallOptions {
    // What the new tree must be: a bundle of this application.
    BundleIdentity identity;
    UnpackLimits limits;
    // The privileged swap helper, for a bundle whose folder is not writable,
    // and the prompt that runs it.
    std::filesystem::path swap_helper;
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    // The announced version and the signature text the archive was verified
    // with, which the helper verifies again.
    std::string version;
    std::string signature;
};

// Unpacks `archive` into a temporary folder beside `bundle` (same file
// system), checks and syncs the tree, exchanges it with the bundle, syncs
// the bundle's folder and refreshes the bundle's modification time. The
// previous bundle is kept and handed back (see replace_bundle_at). Where the
// user may not write the bundle's folder, the privileged helper does all of
// that itself and removes the previous bundle: nothing is kept then. On any
// failure the bundle is left as it was and the bundle's folder holds exactly
// the entries it held before. The archive must already be verified.
Result<PreviousBundle> install_bundle(
    std::span<const uint8_t> archive, const std::filesystem::path& bundle, const InstallOptions& options);

} // namespace platform::update
