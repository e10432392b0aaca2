// Work on folder trees through open folders, for the bundle swap: nothing
// here follows a symbolic link, so a tree that someone else can change while
// it is worked on cannot lead the work elsewhere. Blocks; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/result.h"
#include "platform/update/unique_fd.h"

namespace platform::update {

// What a file is, whatever its name: its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the open file `fd`, or of the entry `name` of the folder
// `folder` without following a link; nothing when it cannot be read.
std::optional<FileId> file_id_of(int fd);
std::optional<FileId> file_id_at(int folder, const std::string& name);

// Removes the entry `name` of the folder `folder` and, for a folder,
// everything below it, never through a link. What cannot be removed stays.
void remove_tree_at(int folder, const std::string& name);

// Gives every entry of the tree open as `root`, the root included, the
// owner `uid` and group `gid`, and takes write permission from group and
// others; the root's own permissions become `root_mode` without it.
Result<void> own_tree(int root, uid_t uid, gid_t gid, mode_t root_mode);

// Writes everything pending on the file system that holds `fd` to disk.
// The error is a failed write of `path`.
Result<void> sync_file_system(int fd, const std::filesystem::path& path);

// The temporary folder of one install, ".<bundle name>.update-XXXXXX"
// beside the bundle, made 0700 and holding a lock file that stays locked
// while the install runs. Kept open: when its owner goes it is emptied and
// removed, but only while its name still leads to this very folder; a
// folder someone else put under that name is left alone, and so is this
// one's content then.
class TempSlot {
public:
    // Makes the folder in `parent` (shown as `parent_path` in errors). On
    // failure `error` holds the system's error number.
    static Result<TempSlot> make(
        int parent, const std::filesystem::path& parent_path, const std::string& bundle_name, int& error);

    TempSlot(TempSlot&& other) noexcept = default;
    TempSlot& operator=(TempSlot&&) = delete;
    ~TempSlot();

    int fd() const { return m_folder.get(); }
    // The folder the temporary folder is in, that of the bundle.
    int parent() const { return m_parent.get(); }
    const std::filesystem::path& path() const { return m_path; }
    // Whether its name in the bundle's folder still leads to this folder.
    bool in_place() const;
    // Leaves the folder and what it holds in place.
    void keep() { m_keep = true; }

private:
    TempSlot(UniqueFd parent, UniqueFd folder, UniqueFd lock, std::string name, std::filesystem::path path);

    UniqueFd m_parent;
    UniqueFd m_folder;
    UniqueFd m_lock;
    std::string m_name;
    std::filesystem::path m_path;
    bool m_keep = false;
};

// Removes the temporary folders of earlier installs of `bundle_name` in
// `parent` that no running install holds: those left by an install that was
// ended before it could clean up. Only a folder of that kind goes: reached
// without a link, made by this process's user with mode 0700 and holding an
// unlocked lock file of that user; anything else under such a name stays.
void remove_stale_temp_slots(int parent, const std::string& bundle_name);

} // namespace platform::update
