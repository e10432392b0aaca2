/*
 * Installs a verified update archive over the running application's bundle. install takes the
 * version and signature recorded for the archive when it was verified, fills InstallOptions from
 * the running app and calls install_bundle. install_bundle first tries replace_bundle_at as the
 * current user inside the bundle's open parent folder. Only when that reports needs_administrator
 * does it pass the archive, version and signature to install_as_administrator, which runs the
 * privileged helper.
 */
#include "platform/linux/update/install.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/linux/update/bundle_swap.h"
#include "platform/update/file_error.h"
#include "platform/update/replace.h"
#include "platform/update/unique_fd.h"
#include "platform/update/updater.h"

namespace platform::update {

namespace fs = std::filesystem;

Result<PreviousBundle> install_bundle(
    std::span<const uint8_t> archive, const fs::path& bundle, const InstallOptions& options)
{
    struct stat bundle_stat { };
    // lstat refuses a symbolic link at the bundle path instead of following it.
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
    // Success and every other error are returned as they are; only a folder the user may not write
    // leads on.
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
    // A view of the caller's bytes, which outlive the blocking call below.
    install.archive = archive;
    // The helper removes the previous bundle itself: nothing is kept here.
    if (auto installed = install_as_administrator(install); !installed)
        return make_error(installed.error());
    // An empty PreviousBundle, since the helper has already removed the old one.
    return PreviousBundle();
}

Result<PreviousBundle> install(const Checker& checker, const std::vector<uint8_t>& archive)
{
    // Refuses bytes that were not verified earlier; the recorded version and signature are what
    // the helper checks again.
    auto verified = find_verified_archive(archive);
    if (!verified)
        return make_error("the update archive was not verified before the install");
    const RunningApp& app = checker.app();
    if (!app.bundle_path)
        return make_error("the running application is not in an application bundle");
    InstallOptions options;
    options.identity = app.identity;
    // Without a configured helper, /opt/Foo.app gives /opt/Foo.app/Contents/MacOS/bundle-swap.
    options.swap_helper = app.swap_helper.value_or(*app.bundle_path / "Contents" / "MacOS" / "bundle-swap");
    options.version = verified->version;
    options.signature = verified->signature;
    return install_bundle(archive, *app.bundle_path, options);
}

} // namespace platform::update
