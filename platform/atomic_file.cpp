/*
 * Replaces a file's contents by writing a hidden, uniquely named temporary beside it and renaming
 * that over the target, so readers of the path see the old file or the whole new one.
 * write_file_atomically runs open_temporary, write_all, fsync, close, rename and a folder sync in
 * that order, and each failure after the temporary exists goes through failure, which removes it.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/os_error.h"

namespace platform {

namespace {

// Opens a fresh temporary file next to `path`, named after it with a random
// suffix; answers the descriptor or -1 with errno set.
int open_temporary(const std::filesystem::path& path, unsigned mode, std::string& temporary)
{
    // Seeded once per thread, so threads never share generator state.
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(generator()));
        temporary = path.parent_path() / ("." + path.filename().string() + suffix + ".tmp");
        // O_EXCL makes the open fail with EEXIST rather than reuse an existing file; only that
        // error is retried, for up to 100 random names.
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(size_t(written));
    }
    return true;
}

Error failure(int error_number, const std::string& temporary)
{
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    return make_error(os_error_text(error_number));
}

} // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode)
{
    std::string temporary;
    int fd = open_temporary(path, mode, temporary);
    if (fd < 0)
        return make_error(os_error_text(errno));
    if (!write_all(fd, contents) || ::fsync(fd) != 0) {
        // Saved first because the close below may overwrite errno.
        int error_number = errno;
        ::close(fd);
        return failure(error_number, temporary);
    }
    if (::close(fd) != 0)
        return failure(errno, temporary);
    // The temporary sits in the target's own folder, so rename swaps the name in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failure(errno, temporary);
    // Make the rename itself durable; a failure here changes nothing for readers.
    std::string folder = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    // A bare file name has an empty parent, so "." is synced instead.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace platform
