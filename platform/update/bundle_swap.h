// Putting a new bundle in the place of the running one. The system's
// implementation lives in platform/<system>/update/. Blocks; any thread.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/result.h"

namespace platform::update {

// How the exchange of two paths went.
enum class SwapOutcome { Done, NotPermitted, NotSupported, Failed };

// Exchanges the two paths in one atomic step, so the first never stands
// empty. Both must be on the same file system.
SwapOutcome exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Where an atomic exchange is not supported: moves `bundle` to `old_slot`
// and `fresh` to `bundle`, and puts the old bundle back when the second step
// fails. `move` renames and answers whether it worked; tests replace it.
// Errors: "Failed to move the new app into place", or "failed to install the
// update and to restore the previous app, which was left at {}".
using MoveFn = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> move_with_restore(const std::filesystem::path& bundle, const std::filesystem::path& fresh,
    const std::filesystem::path& old_slot, const MoveFn& move);

// Checks the two paths a privileged swap is asked to exchange: absolute,
// without "." or ".." components, both existing folders (not links), on one
// file system, neither the root.
Result<void> check_swap_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Runs the exchange with administrator rights through the system's
// authentication prompt (polkit's pkexec) and the given helper executable,
// which performs only that one checked exchange. No password passes through
// this process.
Result<void> exchange_as_administrator(
    const std::filesystem::path& helper, const std::filesystem::path& a, const std::filesystem::path& b);

// The swap helper's own work: the checked exchange, as exit status 0 or an
// error text. Called by the helper's main.
Result<void> run_swap_helper(const std::filesystem::path& a, const std::filesystem::path& b);

// Refreshes the folder's modification time to now.
void touch(const std::filesystem::path& path);

} // namespace platform::update
