#include "platform/update/tree.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/update/file_error.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* lock_name = "lock";

std::string temp_prefix(const std::string& bundle_name)
{
    return "." + bundle_name + ".update-";
}

// The names in the folder open as `folder`, without "." and "..".
std::vector<std::string> names_in(int folder)
{
    std::vector<std::string> names;
    int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(listing);
    return names;
}

std::string random_suffix()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return {};
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// Whether the entry `name` of `parent` is the file open as `fd`.
bool entry_is(int parent, const std::string& name, int fd)
{
    auto own = file_id_of(fd);
    return own && file_id_at(parent, name) == own;
}

// Empties the folder open as `folder` and removes it from `parent`, where it
// is the entry `name`, only while that entry is this very folder: what
// someone else put under the name stays, and so does this folder then.
void remove_folder_if_same(int parent, const std::string& name, int folder)
{
    if (!entry_is(parent, name, folder))
        return;
    ::fchmod(folder, 0700);
    for (const std::string& child : names_in(folder))
        remove_tree_at(folder, child);
    // Only an empty folder goes by name here, and only while it is still
    // this one.
    if (entry_is(parent, name, folder))
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Whether the folder open as `folder` is the temporary folder of an install
// by this process's user: a folder of that user with mode 0700 holding a
// lock file of that user. `lock` is left open on that file.
bool is_own_temp_folder(int folder, UniqueFd& lock)
{
    const uid_t user = ::geteuid();
    struct stat st { };
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & 07777) != 0700)
        return false;
    lock = UniqueFd(::openat(folder, lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return lock.valid() && ::fstat(lock.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user;
}

} // namespace

std::optional<FileId> file_id_of(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileId { st.st_dev, st.st_ino };
}

std::optional<FileId> file_id_at(int folder, const std::string& name)
{
    struct stat st { };
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileId { st.st_dev, st.st_ino };
}

void remove_tree_at(int folder, const std::string& name)
{
    if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    UniqueFd inner(::openat(folder, name.c_str(), folder_flags));
    if (!inner.valid())
        return;
    // The archive may have made the folder read-only, which stops everyone
    // but root from emptying it; it goes anyway.
    ::fchmod(inner.get(), 0700);
    for (const std::string& child : names_in(inner.get()))
        remove_tree_at(inner.get(), child);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

Result<void> own_tree(int root, uid_t uid, gid_t gid, mode_t root_mode)
{
    auto failed = [](const std::string& name) {
        return make_error(file_error_text("could not set the owner of", name, errno));
    };
    for (const std::string& name : names_in(root)) {
        struct stat st { };
        if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(name);
        if (S_ISLNK(st.st_mode)) {
            if (::fchownat(root, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
                return failed(name);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd inner(::openat(root, name.c_str(), folder_flags));
            if (!inner.valid())
                return failed(name);
            if (auto owned = own_tree(inner.get(), uid, gid, st.st_mode); !owned)
                return owned;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            return make_error("the update holds an entry that is not a file, folder or link: " + name);
        UniqueFd file(::openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The owner first: changing it clears set-user-ID bits, the mode
        // then stays as meant.
        if (!file.valid() || ::fchown(file.get(), uid, gid) != 0 || ::fchmod(file.get(), st.st_mode & 0755) != 0)
            return failed(name);
    }
    if (::fchown(root, uid, gid) != 0 || ::fchmod(root, root_mode & 0755) != 0)
        return failed(".");
    return {};
}

Result<void> sync_file_system(int fd, const fs::path& path)
{
    if (::syncfs(fd) != 0)
        return make_error(file_error_text("could not write", path.string(), errno));
    return {};
}

TempSlot::TempSlot(UniqueFd parent, UniqueFd folder, UniqueFd lock, std::string name, fs::path path)
    : m_parent(std::move(parent))
    , m_folder(std::move(folder))
    , m_lock(std::move(lock))
    , m_name(std::move(name))
    , m_path(std::move(path))
{
}

Result<TempSlot> TempSlot::make(int parent, const fs::path& parent_path, const std::string& bundle_name, int& error)
{
    UniqueFd parent_copy(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (!parent_copy.valid()) {
        error = errno;
        return make_error(file_error_text("could not open", parent_path.string(), error));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_prefix(bundle_name) + random_suffix();
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            error = errno;
            return make_error(file_error_text("could not make a temporary folder in", parent_path.string(), error));
        }
        UniqueFd folder(::openat(parent, name.c_str(), folder_flags));
        UniqueFd lock(folder.valid()
                ? ::openat(folder.get(), lock_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                : -1);
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if (folder.valid())
                remove_folder_if_same(parent, name, folder.get());
            else
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return make_error(file_error_text("could not make a temporary folder in", parent_path.string(), error));
        }
        return TempSlot(std::move(parent_copy), std::move(folder), std::move(lock), name, parent_path / name);
    }
    error = EEXIST;
    return make_error(file_error_text("could not make a temporary folder in", parent_path.string(), error));
}

bool TempSlot::in_place() const
{
    return entry_is(m_parent.get(), m_name, m_folder.get());
}

TempSlot::~TempSlot()
{
    if (m_keep || !m_parent.valid())
        return;
    // Removed while still locked, so that no other install takes it for
    // the leftover of an ended one meanwhile.
    remove_folder_if_same(m_parent.get(), m_name, m_folder.get());
}

void remove_stale_temp_slots(int parent, const std::string& bundle_name)
{
    const std::string prefix = temp_prefix(bundle_name);
    for (const std::string& name : names_in(parent)) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
            continue;
        UniqueFd folder(::openat(parent, name.c_str(), folder_flags));
        UniqueFd lock;
        if (!folder.valid() || !is_own_temp_folder(folder.get(), lock))
            continue;
        // An install holds its lock from just after making the folder
        // until the folder is gone; this one is held while it goes.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        remove_folder_if_same(parent, name, folder.get());
    }
}

} // namespace platform::update
