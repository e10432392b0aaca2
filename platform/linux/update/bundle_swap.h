// Putting a new bundle in the place of the running one. The system's
// implementation lives in platform/<system>/update/. Blocks; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/result.h"

namespace platform::update {

// An entry of an open folder. `path` names it in messages only.
struct Slot {
    int folder = -1;
    std::string name;
    std::filesystem::path path;
};

// How the exchange of two entries went.
enum class SwapOutcome { Done, NotPermitted, NotSupported, Failed };

// Exchanges the two entries in one atomic step, so the first never stands
// empty. Both must be on the same file system.
SwapOutcome exchange_slots(const Slot& a, const Slot& b);

// Renames `from` to `to`; whether it worked. A folder never replaces a
// folder that holds anything.
bool rename_slot(const Slot& from, const Slot& to);

// How the two-step move went where an atomic exchange is not supported.
enum class MoveOutcome { Done, NotMoved, Restored, LeftAside };

// Moves `bundle` to `old_slot` and `fresh` to `bundle` back to back, and
// puts the old bundle back when the second step fails. `move` renames and
// answers whether it worked; tests replace it.
using MoveFn = std::function<bool(const Slot& from, const Slot& to)>;
MoveOutcome move_with_restore(const Slot& bundle, const Slot& fresh, const Slot& old_slot, const MoveFn& move);

// The error text of a failed move: "Failed to move the new app into place",
// or, when the old bundle could not be put back, "failed to install the
// update and to restore the previous app, which was left at {}".
std::string move_failure_text(MoveOutcome outcome, const Slot& old_slot);

// Checks a bundle path handed to the privileged helper: absolute, without
// ".", ".." or empty components, and naming a folder "<Name>.app".
Result<void> check_bundle_path(const std::filesystem::path& bundle);

// The administrator's road, for a bundle in a folder the user may not write.
struct AdministratorInstall {
    // The system's authentication prompt, started by this full path.
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    // The privileged helper: it verifies, unpacks and swaps by itself.
    std::filesystem::path helper;
    std::filesystem::path bundle;
    // What the helper verifies: the announced version, the signature text
    // and the archive's bytes.
    std::string version;
    std::string signature;
    std::span<const uint8_t> archive;
};

// Runs the helper with administrator rights through polkit's pkexec, which
// asks the user in the session's authentication agent; no password passes
// through this process. pkexec gets a small fixed environment, none of this
// process's. The helper reads the version, signature and archive from its
// standard input. Nothing is started unless no user but root can change the
// helper, the bundle, a folder in it, its folder or a folder above them (see
// root_only.h). Errors: why nothing was started; told apart by pkexec's
// reason, the request cancelled, refused (a wrong password, a user who may
// not act as an administrator, a rule that says no), no agent to ask, polkit
// not answering, pkexec's own refusal with its reason; or the helper's own
// error text.
Result<void> install_as_administrator(const AdministratorInstall& install);

// Refreshes the modification time of the entry to now.
void touch(const Slot& slot);

} // namespace platform::update
