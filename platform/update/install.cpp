#include "platform/update/install.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/update/bundle_swap.h"
#include "platform/update/file_error.h"
#include "platform/update/replace.h"
#include "platform/update/unique_fd.h"

namespace platform::update {

namespace fs = std::filesystem;

Result<PreviousBundle> install_bundle(
    std::span<const uint8_t> archive, const fs::path& bundle, const InstallOptions& options)
{
    struct stat bundle_stat { };
    if (::lstat(bundle.c_str(), &bundle_stat) != 0 || !S_ISDIR(bundle_stat.st_mode))
        return make_error("the running application's bundle is not a folder: " + bundle.string());
    const fs::path parent_path = bundle.parent_path();
    UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        return make_error(file_error_text("could not open", parent_path.string(), errno));

    ReplaceOptions replace;
    replace.identity = options.identity;
    replace.limits = options.limits;
    Replaced replaced = replace_bundle_at(parent.get(), bundle.filename().string(), bundle, archive, replace);
    if (!replaced.needs_administrator)
        return std::move(replaced.result);

    // The user may not write the bundle's folder: the privileged helper
    // verifies, unpacks and swaps by itself, trusting nothing of ours.
    AdministratorInstall install;
    install.pkexec = options.pkexec;
    install.helper = options.swap_helper;
    install.bundle = bundle;
    install.version = options.version;
    install.signature = options.signature;
    install.archive = archive;
    // The helper removes the previous bundle itself: nothing is kept here.
    if (auto installed = install_as_administrator(install); !installed)
        return make_error(installed.error());
    return PreviousBundle();
}

} // namespace platform::update
