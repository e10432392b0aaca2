#include "platform/update/replace.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/update/bundle_swap.h"
#include "platform/update/file_error.h"
#include "platform/update/texts.h"
#include "platform/update/tree.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

Result<void> fail(std::string text)
{
    return make_error(std::move(text));
}

// How the new bundle was put in place.
enum class Placed { Exchanged, Moved };

// Puts the new bundle in place; on failure the bundle stands as before,
// unless the old one could not be put back: then `slot` is kept, as the
// error names it.
Result<Placed> put_in_place(
    const Slot& bundle, const Slot& fresh, const Slot& previous, TempSlot& slot, bool& needs_administrator)
{
    switch (exchange_slots(bundle, fresh)) {
    case SwapOutcome::Done: return Placed::Exchanged;
    case SwapOutcome::NotPermitted: needs_administrator = true; return make_error(std::string(text::move_failed));
    case SwapOutcome::Failed: return make_error(file_error_text(text::move_failed.data(), bundle.path.string(), errno));
    case SwapOutcome::NotSupported: break;
    }
    // Without an atomic exchange the bundle's path stands empty between the
    // two renames, which follow each other with nothing prepared between.
    MoveOutcome moved = move_with_restore(bundle, fresh, previous, rename_slot);
    if (moved == MoveOutcome::Done)
        return Placed::Moved;
    if (moved == MoveOutcome::LeftAside)
        slot.keep();
    return make_error(move_failure_text(moved, previous));
}

} // namespace

Replaced replace_bundle_at(int parent, const std::string& name, const fs::path& bundle_path,
    std::span<const uint8_t> archive, const ReplaceOptions& options)
{
    struct stat bundle_stat { };
    if (::fstatat(parent, name.c_str(), &bundle_stat, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(bundle_stat.st_mode))
        return { fail("the running application's bundle is not a folder: " + bundle_path.string()) };
    const fs::path parent_path = bundle_path.parent_path();

    remove_stale_temp_slots(parent, name);
    int error = 0;
    auto made = TempSlot::make(parent, parent_path, name, error);
    if (!made)
        return { fail(made.error()), error == EACCES || error == EPERM };
    TempSlot slot = std::move(made).value();

    struct stat slot_stat { };
    if (::fstat(slot.fd(), &slot_stat) != 0)
        return { fail(file_error_text("could not read", slot.path().string(), errno)) };
    if (slot_stat.st_dev != bundle_stat.st_dev)
        return { fail(std::string(text::other_mount)) };

    const Slot bundle { parent, name, bundle_path };
    const Slot fresh { slot.fd(), name, slot.path() / name };
    const Slot previous { slot.fd(), "previous", slot.path() / "previous" };
    if (::mkdirat(slot.fd(), name.c_str(), 0700) != 0)
        return { fail(file_error_text("could not make", fresh.path.string(), errno)) };
    UniqueFd tree(::openat(slot.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!tree.valid())
        return { fail(file_error_text("could not open", fresh.path.string(), errno)) };
    if (auto unpacked = unpack_bundle(archive, tree.get(), options.limits); !unpacked)
        return { unpacked };
    if (auto checked = check_bundle_tree(tree.get(), options.identity); !checked)
        return { checked };
    if (options.owner) {
        if (auto owned = own_tree(tree.get(), options.owner->uid, options.owner->gid, options.owner->mode); !owned)
            return { owned };
    }
    // Every file of the new bundle is on disk before it takes the bundle's
    // place, so that a power cut cannot leave a bundle of empty files.
    if (auto synced = sync_file_system(tree.get(), fresh.path); !synced)
        return { synced };

    Replaced replaced;
    auto placed = put_in_place(bundle, fresh, previous, slot, replaced.needs_administrator);
    if (!placed) {
        replaced.result = make_error(placed.error());
        return replaced;
    }
    if (::fsync(parent) != 0) {
        // The new entry may not survive a crash: go back to the old bundle
        // and report the write as failed.
        int sync_error = errno;
        bool restored = *placed == Placed::Exchanged
            ? exchange_slots(bundle, fresh) == SwapOutcome::Done
            : move_with_restore(bundle, previous, fresh, rename_slot) == MoveOutcome::Done;
        ::fsync(parent);
        if (!restored) {
            slot.keep();
            return { fail(
                text::fill(text::restore_failed, (*placed == Placed::Exchanged ? fresh : previous).path.string())) };
        }
        return { fail(file_error_text("could not write", parent_path.string(), sync_error)) };
    }
    touch(bundle);
    return replaced;
}

} // namespace platform::update
