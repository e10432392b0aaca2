#include "platform/update/install.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/update/bundle_swap.h"
#include "platform/update/file_error.h"
#include "platform/update/texts.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

std::string system_error(std::string_view what, const fs::path& path, int error)
{
    return file_error_text(what, path.string(), error);
}

// Removes a temporary folder with whatever it holds, as far as it can.
void remove_tree(const fs::path& path)
{
    std::error_code failed;
    fs::remove_all(path, failed);
    if (!failed)
        return;
    // The tree may hold read-only folders from the archive (which only stop
    // a user that is not root): open them up and try again.
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path, ignored);
}

// A temporary folder that removes itself, with whatever it holds by then.
class TempFolder {
public:
    explicit TempFolder(fs::path path)
        : m_path(std::move(path))
    {
    }
    ~TempFolder()
    {
        if (!m_keep)
            remove_tree(m_path);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return m_path; }
    void keep() { m_keep = true; }

private:
    fs::path m_path;
    bool m_keep = false;
};

Result<fs::path> make_temp_folder(const fs::path& where, const std::string& name, int& error)
{
    std::string pattern = (where / ("." + name + ".update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        error = errno;
        return make_error(system_error("could not make a temporary folder in", where, error));
    }
    return fs::path(pattern);
}

bool rename_path(const fs::path& from, const fs::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

PreviousBundle::PreviousBundle(fs::path bundle, fs::path temp_folder, fs::path previous, Placed placed)
    : m_bundle(std::move(bundle))
    , m_temp_folder(std::move(temp_folder))
    , m_previous(std::move(previous))
    , m_placed(placed)
{
}

PreviousBundle::PreviousBundle(PreviousBundle&& other) noexcept
    : m_bundle(std::move(other.m_bundle))
    , m_temp_folder(std::exchange(other.m_temp_folder, {}))
    , m_previous(std::move(other.m_previous))
    , m_placed(other.m_placed)
{
}

PreviousBundle& PreviousBundle::operator=(PreviousBundle&& other) noexcept
{
    if (this != &other) {
        remove();
        m_bundle = std::move(other.m_bundle);
        m_temp_folder = std::exchange(other.m_temp_folder, {});
        m_previous = std::move(other.m_previous);
        m_placed = other.m_placed;
    }
    return *this;
}

PreviousBundle::~PreviousBundle()
{
    remove();
}

void PreviousBundle::remove()
{
    if (!kept())
        return;
    remove_tree(m_temp_folder);
    m_temp_folder.clear();
}

Result<void> PreviousBundle::put_back()
{
    if (!kept())
        return make_error(std::string(text::previous_not_kept));
    bool back = false;
    if (m_placed == Placed::Exchanged) {
        back = exchange_paths(m_bundle, m_previous) == SwapOutcome::Done;
    } else {
        // The new bundle goes where the unpacked tree was, then the previous
        // one comes back; should that fail, the new one returns.
        const fs::path fresh_slot = m_temp_folder / m_bundle.filename();
        if (rename_path(m_bundle, fresh_slot)) {
            back = rename_path(m_previous, m_bundle);
            if (!back && !rename_path(fresh_slot, m_bundle)) {
                // Neither is at the bundle's path: both stay in the temporary folder.
                std::string where = m_temp_folder.string();
                m_temp_folder.clear();
                return make_error(text::fill(text::restore_failed, where));
            }
        }
    }
    if (!back) {
        // The previous bundle must outlive this owner: the error names it.
        std::string where = m_previous.string();
        m_temp_folder.clear();
        return make_error(text::fill(text::put_back_failed, where));
    }
    touch(m_bundle);
    // The temporary folder now holds the new tree.
    remove();
    return {};
}

Result<PreviousBundle> install_bundle(
    std::span<const uint8_t> archive, const fs::path& bundle, const InstallOptions& options)
{
    struct stat bundle_stat { };
    if (::lstat(bundle.c_str(), &bundle_stat) != 0 || !S_ISDIR(bundle_stat.st_mode))
        return make_error("the running application's bundle is not a folder: " + bundle.string());
    fs::path parent = bundle.parent_path();
    std::string name = bundle.filename().string();

    // Beside the bundle, so the exchange stays on one file system; where the
    // user may not write there, in the temporary folder of the system, and
    // the exchange then needs administrator rights.
    bool as_administrator = false;
    int error = 0;
    auto temp_path = make_temp_folder(parent, name, error);
    if (!temp_path && (error == EACCES || error == EPERM || error == EROFS)) {
        // The first temporary folder of the system on the bundle's file
        // system; /tmp is often a file system of its own, /var/tmp rarely.
        as_administrator = true;
        std::error_code ignored;
        fs::path system_temp = fs::temp_directory_path(ignored);
        bool found = false;
        for (const fs::path& candidate : { ignored ? fs::path("/tmp") : system_temp, fs::path("/var/tmp") }) {
            struct stat candidate_stat { };
            if (::stat(candidate.c_str(), &candidate_stat) == 0 && candidate_stat.st_dev == bundle_stat.st_dev) {
                temp_path = make_temp_folder(candidate, name, error);
                found = true;
                break;
            }
        }
        if (!found)
            return make_error(std::string(text::other_mount));
    }
    if (!temp_path)
        return make_error(temp_path.error());
    TempFolder temp(std::move(temp_path).value());

    struct stat temp_stat { };
    if (::stat(temp.path().c_str(), &temp_stat) != 0)
        return make_error(system_error("could not read", temp.path(), errno));
    if (temp_stat.st_dev != bundle_stat.st_dev)
        return make_error(std::string(text::other_mount));

    fs::path fresh = temp.path() / name;
    if (::mkdir(fresh.c_str(), 0700) != 0)
        return make_error(system_error("could not make", fresh, errno));
    int fresh_fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fresh_fd < 0)
        return make_error(system_error("could not open", fresh, errno));
    auto unpacked = unpack_bundle(archive, fresh_fd, options.limits);
    ::close(fresh_fd);
    if (!unpacked)
        return make_error(unpacked.error());

    Result<void> swapped;
    SwapOutcome outcome = as_administrator ? SwapOutcome::NotPermitted : exchange_paths(bundle, fresh);
    fs::path previous = fresh;
    switch (outcome) {
    case SwapOutcome::Done: break;
    case SwapOutcome::NotPermitted: swapped = exchange_as_administrator(options.swap_helper, bundle, fresh); break;
    case SwapOutcome::NotSupported:
        previous = temp.path() / "previous";
        swapped = move_with_restore(bundle, fresh, previous, rename_path);
        break;
    case SwapOutcome::Failed: swapped = make_error(std::string(text::move_failed)); break;
    }
    if (!swapped) {
        // The restore failed too: the previous bundle must outlive the
        // temporary folder, since the error names where it was left.
        if (swapped.error() != text::move_failed && swapped.error().starts_with(text::restore_failed.substr(0, 30)))
            temp.keep();
        return make_error(swapped.error());
    }
    touch(bundle);
    // With administrator rights the previous bundle is not this user's to
    // keep or put back: it goes with the temporary folder.
    if (outcome == SwapOutcome::NotPermitted)
        return PreviousBundle();
    temp.keep();
    return PreviousBundle(bundle, temp.path(), previous,
        outcome == SwapOutcome::Done ? PreviousBundle::Placed::Exchanged : PreviousBundle::Placed::Moved);
}

} // namespace platform::update
