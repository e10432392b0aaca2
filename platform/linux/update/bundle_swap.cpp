// The bundle swap on Linux: renameat2 with RENAME_EXCHANGE, and polkit's
// pkexec for a folder the user may not write.
#include "platform/linux/update/bundle_swap.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/update/swap_helper.h"
#include "platform/update/root_only.h"
#include "platform/update/texts.h"
#include "platform/update/unique_fd.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

// The most of the helper's standard error kept for its error text.
constexpr size_t max_helper_report = size_t { 64 } * 1024;

bool write_all(int fd, const void* data, size_t size)
{
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The helper's error: the last line it wrote, without its name in front.
std::string helper_error_text(const std::string& report)
{
    std::string text = report;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (size_t line = text.rfind('\n'); line != std::string::npos)
        text.erase(0, line + 1);
    constexpr std::string_view prefix = "bundle-swap: ";
    if (!text.starts_with(prefix))
        return std::string(text::move_failed);
    return text.substr(prefix.size());
}

// The most of pkexec's own reason kept in an error text.
constexpr size_t max_reason_bytes = 200;

// The first line of `report` that holds anything, cut to a bounded length
// at a character boundary.
std::string first_line(std::string_view report)
{
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string_view::npos)
            end = report.size();
        std::string_view line = report.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (!line.empty()) {
            if (line.size() <= max_reason_bytes)
                return std::string(line);
            size_t cut = max_reason_bytes;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            return std::string(line.substr(0, cut)) + "…";
        }
        start = end + 1;
    }
    return "it gave no reason";
}

// Why pkexec did not run the helper, told by the reason it writes to its
// standard error: it exits 127 for a refusal, a failed or cancelled
// authentication and a missing agent alike, and 126 when an agent's dialog
// was dismissed.
std::string pkexec_failure_text(int status, std::string_view report)
{
    auto says = [&](std::string_view reason) { return report.find(reason) != std::string_view::npos; };
    if (says("Request dismissed"))
        return std::string(text::administrator_cancelled);
    if (says("Not authorized"))
        return std::string(text::administrator_refused);
    if (says("Error creating textual authentication agent") || says("No authentication agent found")
        || says("Error registering local authentication agent"))
        return std::string(text::no_authentication_agent);
    if (says("Error getting authority") || says("Error checking for authorization"))
        return std::string(text::authority_unreachable);
    if (status == 126)
        return std::string(text::administrator_cancelled);
    return text::fill(text::pkexec_refused, first_line(report));
}

// pkexec's whole environment. pkexec needs none of the caller's variables
// (it reaches polkit and the session's agent over the system bus), refuses
// to start over some of them (a SHELL missing from /etc/shells), and the
// helper reads none. The C locale keeps pkexec's reasons in the words they
// are read by.
char* const* pkexec_environment()
{
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char locale[] = "LC_ALL=C";
    static char* const environment[] = { path, locale, nullptr };
    return environment;
}

} // namespace

SwapOutcome exchange_slots(const Slot& a, const Slot& b)
{
    if (::renameat2(a.folder, a.name.c_str(), b.folder, b.name.c_str(), RENAME_EXCHANGE) == 0)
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

bool rename_slot(const Slot& from, const Slot& to)
{
    // One plain call: file systems without the exchange often lack
    // renameat2's other flags too, and each call more widens the window.
    return ::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0;
}

MoveOutcome move_with_restore(const Slot& bundle, const Slot& fresh, const Slot& old_slot, const MoveFn& move)
{
    if (!move(bundle, old_slot))
        return MoveOutcome::NotMoved;
    if (move(fresh, bundle))
        return MoveOutcome::Done;
    if (move(old_slot, bundle))
        return MoveOutcome::Restored;
    return MoveOutcome::LeftAside;
}

std::string move_failure_text(MoveOutcome outcome, const Slot& old_slot)
{
    if (outcome == MoveOutcome::LeftAside)
        return text::fill(text::restore_failed, old_slot.path.string());
    return std::string(text::move_failed);
}

Result<void> check_bundle_path(const fs::path& bundle)
{
    const std::string text = bundle.string();
    if (!bundle.is_absolute() || text.ends_with('/'))
        return make_error("not an absolute bundle path: " + text);
    for (const auto& part : bundle.relative_path()) {
        if (part == "." || part == ".." || part.empty())
            return make_error("not a plain path: " + text);
    }
    const std::string name = bundle.filename().string();
    if (name.size() <= 4 || !name.ends_with(".app"))
        return make_error("not an application bundle: " + text);
    return {};
}

Result<void> install_as_administrator(const AdministratorInstall& install)
{
    if (auto checked = check_bundle_path(install.bundle); !checked)
        return checked;
    if (!install.helper.is_absolute() || ::access(install.helper.c_str(), X_OK) != 0)
        return make_error(
            "the folder of the application is not writable and the swap helper is missing: " + install.helper.string());
    // No prompt unless only root can change the helper and the bundle.
    if (auto safe = check_root_only_road(install.bundle, install.helper); !safe)
        return safe;
    auto header = helper_input_header(install.version, install.signature);
    if (!header)
        return make_error(header.error());

    // The helper's input in memory, read by it once after the prompt. What
    // the user could change in it meanwhile, the helper's own verification
    // refuses.
    UniqueFd input(::memfd_create("update", MFD_CLOEXEC));
    if (!input.valid() || !write_all(input.get(), header->data(), header->size())
        || !write_all(input.get(), install.archive.data(), install.archive.size())
        || ::lseek(input.get(), 0, SEEK_SET) != 0)
        return make_error(std::string("could not hand the update to the swap helper: ") + std::strerror(errno));
    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0)
        return make_error(std::string("could not hand the update to the swap helper: ") + std::strerror(errno));
    UniqueFd report_read(report_pipe[0]);
    UniqueFd report_write(report_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, report_write.get(), STDERR_FILENO);
    std::string pkexec_text = install.pkexec.string();
    std::string helper_text = install.helper.string();
    std::string bundle_text = install.bundle.string();
    char* argv[] = { pkexec_text.data(), helper_text.data(), bundle_text.data(), nullptr };
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, pkexec_text.c_str(), &actions, nullptr, argv, pkexec_environment());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return make_error("the folder of the application is not writable and administrator rights cannot be asked "
                          "for (pkexec is not available)");
    report_write = UniqueFd();
    input = UniqueFd();

    std::string report;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(report_read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, static_cast<size_t>(n));
        if (report.size() > max_helper_report)
            report.erase(0, report.size() - max_helper_report);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return make_error(std::string(text::move_failed));
    }
    if (!WIFEXITED(status)) {
        // pkexec's own text agent ends pkexec with a signal when its
        // terminal is closed at the password prompt, before the helper ran.
        if (report.find("Got unexpected EOF while reading from controlling terminal") != std::string::npos)
            return make_error(std::string(text::administrator_cancelled));
        return make_error(std::string(text::move_failed));
    }
    switch (WEXITSTATUS(status)) {
    case 0: return {};
    case 126:
    case 127: return make_error(pkexec_failure_text(WEXITSTATUS(status), report));
    default: return make_error(helper_error_text(report));
    }
}

void touch(const Slot& slot)
{
    // A failure only leaves the old time; the new bundle is in place.
    ::utimensat(slot.folder, slot.name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

} // namespace platform::update
