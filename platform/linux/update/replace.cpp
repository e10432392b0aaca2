#include "platform/update/replace.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/update/bundle_swap.h"
#include "platform/update/file_error.h"
#include "platform/update/texts.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

Error fail(std::string text)
{
    return make_error(std::move(text));
}

// Where the new tree is unpacked, and where the previous bundle goes when
// the file system cannot exchange: entries of the temporary folder.
Slot fresh_slot(const TempSlot& slot, const std::string& name)
{
    return { slot.fd(), name, slot.path() / name };
}
Slot previous_slot(const TempSlot& slot)
{
    return { slot.fd(), "previous", slot.path() / "previous" };
}

// Puts the new bundle in place; on failure the bundle stands as before,
// unless the old one could not be put back: then `slot` is kept, as the
// error names it.
Result<PreviousBundle::Placed> put_in_place(
    const Slot& bundle, const Slot& fresh, const Slot& previous, TempSlot& slot, bool& needs_administrator)
{
    switch (exchange_slots(bundle, fresh)) {
    case SwapOutcome::Done: return PreviousBundle::Placed::Exchanged;
    case SwapOutcome::NotPermitted: needs_administrator = true; return make_error(std::string(text::move_failed));
    case SwapOutcome::Failed: return make_error(file_error_text(text::move_failed.data(), bundle.path.string(), errno));
    case SwapOutcome::NotSupported: break;
    }
    // Without an atomic exchange the bundle's path stands empty between the
    // two renames, which follow each other with nothing prepared between.
    MoveOutcome moved = move_with_restore(bundle, fresh, previous, rename_slot);
    if (moved == MoveOutcome::Done)
        return PreviousBundle::Placed::Moved;
    if (moved == MoveOutcome::LeftAside)
        slot.keep();
    return make_error(move_failure_text(moved, previous));
}

} // namespace

PreviousBundle::PreviousBundle(
    TempSlot slot, std::string bundle_name, fs::path bundle_path, Placed placed, std::optional<FileId> new_tree)
    : m_slot(std::make_unique<TempSlot>(std::move(slot)))
    , m_name(std::move(bundle_name))
    , m_bundle_path(std::move(bundle_path))
    , m_placed(placed)
    , m_new_tree(new_tree)
{
}

Result<void> PreviousBundle::remove_if_unchanged(FileId checked)
{
    if (!kept())
        return make_error(std::string(text::previous_not_kept));
    const Slot bundle { m_slot->parent(), m_name, m_bundle_path };
    const Slot previous = m_placed == Placed::Exchanged ? fresh_slot(*m_slot, m_name) : previous_slot(*m_slot);
    const auto at_bundle = file_id_at(bundle.folder, bundle.name);
    const auto at_previous = file_id_at(previous.folder, previous.name);
    if (m_new_tree && at_bundle == m_new_tree && at_previous == checked && m_slot->in_place()) {
        remove();
        return {};
    }
    // Back with the previous bundle, if it is still where this put it;
    // whatever now stands in its place stays in the temporary folder.
    fs::path left_at = m_slot->path();
    if (at_previous == checked) {
        bool back = at_bundle ? exchange_slots(bundle, previous) == SwapOutcome::Done : rename_slot(previous, bundle);
        if (back) {
            ::fsync(bundle.folder);
            left_at = m_bundle_path;
        }
    }
    m_slot->keep();
    m_slot.reset();
    return make_error(text::fill(text::changed_during_install, left_at.string()));
}

Result<void> PreviousBundle::put_back()
{
    if (!kept())
        return make_error(std::string(text::previous_not_kept));
    const Slot bundle { m_slot->parent(), m_name, m_bundle_path };
    const Slot fresh = fresh_slot(*m_slot, m_name);
    const Slot previous = previous_slot(*m_slot);
    const Slot& previous_at = m_placed == Placed::Exchanged ? fresh : previous;
    std::optional<std::string> failure;
    if (m_placed == Placed::Exchanged) {
        if (exchange_slots(bundle, fresh) != SwapOutcome::Done)
            failure = text::fill(text::put_back_failed, previous_at.path.string());
    } else {
        // The new bundle goes where it was unpacked, then the previous one
        // comes back; should that fail, the new one returns.
        switch (move_with_restore(bundle, previous, fresh, rename_slot)) {
        case MoveOutcome::Done: break;
        case MoveOutcome::NotMoved:
        case MoveOutcome::Restored: failure = text::fill(text::put_back_failed, previous_at.path.string()); break;
        case MoveOutcome::LeftAside:
            // Neither is at the bundle's path: both stay in the temporary folder.
            failure = text::fill(text::restore_failed, m_slot->path().string());
            break;
        }
    }
    if (failure) {
        // The previous bundle must outlive this owner: the error names it.
        m_slot->keep();
        m_slot.reset();
        return make_error(std::move(*failure));
    }
    // Best effort: the previous bundle is back whatever the disk says.
    ::fsync(bundle.folder);
    touch(bundle);
    // The temporary folder now holds the new tree.
    remove();
    return {};
}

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
    const Slot fresh = fresh_slot(slot, name);
    const Slot previous = previous_slot(slot);
    if (::mkdirat(slot.fd(), name.c_str(), 0700) != 0)
        return { fail(file_error_text("could not make", fresh.path.string(), errno)) };
    UniqueFd tree(::openat(slot.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!tree.valid())
        return { fail(file_error_text("could not open", fresh.path.string(), errno)) };
    if (auto unpacked = unpack_bundle(archive, tree.get(), options.limits); !unpacked)
        return { fail(unpacked.error()) };
    if (auto checked = check_bundle_tree(tree.get(), options.identity); !checked)
        return { fail(checked.error()) };
    if (options.owner) {
        if (auto owned = own_tree(tree.get(), options.owner->uid, options.owner->gid, options.owner->mode); !owned)
            return { fail(owned.error()) };
    }
    // Every file of the new bundle is on disk before it takes the bundle's
    // place, so that a power cut cannot leave a bundle of empty files.
    if (auto synced = sync_file_system(tree.get(), fresh.path); !synced)
        return { fail(synced.error()) };
    const auto new_tree = file_id_of(tree.get());
    tree = UniqueFd();

    Replaced replaced;
    auto placed = put_in_place(bundle, fresh, previous, slot, replaced.needs_administrator);
    if (!placed) {
        replaced.result = make_error(placed.error());
        return replaced;
    }
    PreviousBundle kept(std::move(slot), name, bundle_path, *placed, new_tree);
    if (::fsync(parent) != 0) {
        // The new entry may not survive a crash: go back to the old bundle
        // and report the write as failed.
        int sync_error = errno;
        if (auto back = kept.put_back(); !back)
            return { fail(back.error()) };
        return { fail(file_error_text("could not write", parent_path.string(), sync_error)) };
    }
    touch(bundle);
    replaced.result = std::move(kept);
    return replaced;
}

} // namespace platform::update
