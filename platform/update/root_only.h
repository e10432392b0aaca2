// Whether only root can change what the administrator's road of the update
// runs and works in. A check is worth something only where no other user
// can swap the checked file or folder afterwards, so these walk from "/"
// through open folders, never follow a link, and hand back what they opened
// for the work to go on from. Blocks; any thread.
#pragma once

#include <filesystem>

#include "platform/result.h"
#include "platform/update/unique_fd.h"

namespace platform::update {

// The bundle and the folder that holds it, opened and checked.
struct RootOnlyBundle {
    UniqueFd folder;
    UniqueFd bundle;
};

// Opens the bundle folder `bundle` (absolute, without links) and checks that
// no user but root can change it, the folder that holds it or any folder
// above: each belongs to root and is writable neither by its group nor by
// others. A folder above the bundle's folder may be writable by others when
// it is sticky, as "/tmp" is: the kernel then lets nobody but root rename or
// remove what belongs to root in it. The bundle's own folder gets no such
// allowance, since the install makes and removes folders there. Errors:
// "{what} can be changed by users other than root, so the update is not
// installed with administrator rights: {path}", or a text about a path that
// cannot be opened, passes through a link or names no folder.
Result<RootOnlyBundle> open_bundle_root_only(const std::filesystem::path& bundle);

// Checks that no user but root can change a folder of the tree open as
// `bundle` (shown as `path`), so that removing it as root later removes
// only what is in it now. Files are not looked at: removing one only takes
// its name away. Links are not followed. Errors as above, naming the
// folder as "the application".
Result<void> check_tree_root_only(int bundle, const std::filesystem::path& path);

// Opens the file `helper` (absolute, without links) and checks that no user
// but root can change it or a folder above it, with the same allowance for
// sticky folders above it. Errors as above.
Result<UniqueFd> open_helper_root_only(const std::filesystem::path& helper);

// All of the above for the administrator's road before anything is
// started: the bundle, its folder and the folders above and inside it, and
// the helper and the folders above it.
Result<void> check_root_only_road(const std::filesystem::path& bundle, const std::filesystem::path& helper);

} // namespace platform::update
