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

} // namespace

Result<UniqueFd> open_folder_nofollow(const fs::path& path)
{
    if (!path.is_absolute())
        return make_error("not an absolute path: " + path.string());
    UniqueFd current(::open("/", folder_flags));
    if (!current.valid())
        return make_error(file_error_text("could not open", "/", errno));
    for (const auto& part : path.relative_path()) {
        if (part.empty())
            continue; // a trailing slash
        if (part == "." || part == "..")
            return make_error("not a plain path: " + path.string());
        UniqueFd next(::openat(current.get(), part.c_str(), folder_flags));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return make_error("a path that passes through a link or a file: " + path.string());
            return make_error(file_error_text("could not open", path.string(), errno));
        }
        current = std::move(next);
    }
    return current;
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
            remove_tree_at(parent, name);
            return make_error(file_error_text("could not make a temporary folder in", parent_path.string(), error));
        }
        return TempSlot(std::move(parent_copy), std::move(folder), std::move(lock), name, parent_path / name);
    }
    error = EEXIST;
    return make_error(file_error_text("could not make a temporary folder in", parent_path.string(), error));
}

TempSlot::~TempSlot()
{
    if (m_keep || !m_parent.valid())
        return;
    // Removed while still locked, so that no other install takes it for
    // the leftover of an ended one meanwhile.
    remove_tree_at(m_parent.get(), m_name);
}

void remove_stale_temp_slots(int parent, const std::string& bundle_name)
{
    const std::string prefix = temp_prefix(bundle_name);
    for (const std::string& name : names_in(parent)) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
            continue;
        UniqueFd folder(::openat(parent, name.c_str(), folder_flags));
        if (!folder.valid())
            continue;
        // An install holds its lock from just after making the folder
        // until the folder is gone. A folder without a lock file is the
        // leftover of a program that made none.
        UniqueFd lock(::openat(folder.get(), lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (lock.valid()) {
            struct stat st { };
            if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
        } else if (errno != ENOENT) {
            continue;
        }
        remove_tree_at(parent, name);
    }
}

} // namespace platform::update
