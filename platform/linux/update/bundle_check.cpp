/*
 * Checks that an open folder is a bundle of the expected application, opening every entry relative
 * to that folder's descriptor without following symbolic links. open_contents reaches Contents or
 * a folder inside it, identifier_of_bundle reads Contents/Info.plist within a size bound and hands
 * its text to bundle_identifier_from_plist, and check_bundle_tree needs both a user-executable
 * regular file at Contents/MacOS/<executable> and a matching, non-empty identifier.
 */
#include "platform/update/bundle_check.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/update/unique_fd.h"

namespace platform::update {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Info.plist files are small; anything larger is not one of ours.
constexpr size_t max_plist_bytes = 1 << 20;

// Returns an invalid descriptor when either step fails; O_NOFOLLOW refuses a symbolic link at
// Contents or at `inner`.
UniqueFd open_contents(int bundle, const char* inner)
{
    UniqueFd contents(::openat(bundle, "Contents", folder_flags));
    if (!contents.valid() || !inner)
        return contents;
    return UniqueFd(::openat(contents.get(), inner, folder_flags));
}

} // namespace

std::optional<std::string> identifier_of_bundle(int bundle)
{
    UniqueFd contents = open_contents(bundle, nullptr);
    if (!contents.valid())
        return std::nullopt;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses.
    UniqueFd file(::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<size_t>(st.st_size) > max_plist_bytes)
        return std::nullopt;
    std::string text;
    char buffer[16384];
    // The bound is checked again while reading because the file may grow after fstat; a file grown
    // to 1 MiB plus one byte ends the loop and is refused.
    while (text.size() <= max_plist_bytes) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (text.size() > max_plist_bytes)
        return std::nullopt;
    return bundle_identifier_from_plist(text);
}

Result<void> check_bundle_tree(int bundle, const BundleIdentity& identity)
{
    const std::string refused = "the update is not a bundle of this application: ";
    UniqueFd macos = open_contents(bundle, "MacOS");
    struct stat st { };
    if (identity.executable.empty() || !macos.valid()
        || ::fstatat(macos.get(), identity.executable.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || (st.st_mode & S_IXUSR) == 0)
        return make_error(refused + "it holds no executable file at Contents/MacOS/" + identity.executable);
    // An unreadable plist gives nullopt, which never equals a string, so it is refused too.
    if (identifier_of_bundle(bundle) != identity.identifier || identity.identifier.empty())
        return make_error(refused + "its Contents/Info.plist does not carry the identifier " + identity.identifier);
    return {};
}

} // namespace platform::update
