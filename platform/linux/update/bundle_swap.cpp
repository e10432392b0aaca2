// The bundle swap on Linux: renameat2 with RENAME_EXCHANGE, and polkit's
// pkexec for a folder the user may not write.
#include "platform/update/bundle_swap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/update/texts.h"

extern char** environ;

namespace platform::update {

namespace fs = std::filesystem;

SwapOutcome exchange_paths(const fs::path& a, const fs::path& b)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return SwapOutcome::Done;
    switch (errno) {
    case EACCES:
    case EPERM: return SwapOutcome::NotPermitted;
    case EINVAL:
    case ENOSYS:
    case ENOTSUP: return SwapOutcome::NotSupported;
    default: return SwapOutcome::Failed;
    }
}

Result<void> move_with_restore(
    const fs::path& bundle, const fs::path& fresh, const fs::path& old_slot, const MoveFn& move)
{
    if (!move(bundle, old_slot))
        return make_error(std::string(text::move_failed));
    if (move(fresh, bundle))
        return {};
    if (move(old_slot, bundle))
        return make_error(std::string(text::move_failed));
    return make_error(text::fill(text::restore_failed, old_slot.string()));
}

Result<void> check_swap_paths(const fs::path& a, const fs::path& b)
{
    struct stat first { };
    struct stat second { };
    for (const fs::path& path : { a, b }) {
        if (!path.is_absolute() || path == path.root_path())
            return make_error("not an absolute folder path: " + path.string());
        for (const auto& part : path.relative_path()) {
            if (part == "." || part == ".." || part.empty())
                return make_error("not a plain path: " + path.string());
        }
        if (path.string().ends_with('/'))
            return make_error("not a plain path: " + path.string());
    }
    if (::lstat(a.c_str(), &first) != 0 || !S_ISDIR(first.st_mode))
        return make_error("not an existing folder: " + a.string());
    if (::lstat(b.c_str(), &second) != 0 || !S_ISDIR(second.st_mode))
        return make_error("not an existing folder: " + b.string());
    if (first.st_dev != second.st_dev)
        return make_error(std::string(text::other_mount));
    return {};
}

Result<void> run_swap_helper(const fs::path& a, const fs::path& b)
{
    if (auto checked = check_swap_paths(a, b); !checked)
        return checked;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return make_error(std::string(text::move_failed) + ": " + std::strerror(errno));
    return {};
}

Result<void> exchange_as_administrator(const fs::path& helper, const fs::path& a, const fs::path& b)
{
    if (auto checked = check_swap_paths(a, b); !checked)
        return checked;
    if (!helper.is_absolute() || ::access(helper.c_str(), X_OK) != 0)
        return make_error(
            "the folder of the application is not writable and the swap helper is missing: " + helper.string());

    // Nothing is read from or written to the prompt: the authentication
    // agent of the session asks the user, and pkexec only reports.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string helper_text = helper.string();
    std::string a_text = a.string();
    std::string b_text = b.string();
    char pkexec[] = "pkexec";
    char* argv[] = { pkexec, helper_text.data(), a_text.data(), b_text.data(), nullptr };
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, "pkexec", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return make_error("the folder of the application is not writable and administrator rights cannot be asked "
                          "for (pkexec is not available)");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return make_error(std::string(text::move_failed));
    }
    if (!WIFEXITED(status))
        return make_error(std::string(text::move_failed));
    switch (WEXITSTATUS(status)) {
    case 0: return {};
    case 126: return make_error("the administrator authentication was cancelled or refused");
    case 127: return make_error("no authentication agent answered the request for administrator rights");
    default: return make_error(std::string(text::move_failed));
    }
}

void touch(const fs::path& path)
{
    // A failure only leaves the old time; the new bundle is in place.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

} // namespace platform::update
