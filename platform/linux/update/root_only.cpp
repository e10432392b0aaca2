#include "platform/update/root_only.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/update/file_error.h"
#include "platform/update/texts.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether only root can change the entry. `above` is a folder with more of
// the path below it: when sticky, others may add entries to it but not
// rename or remove those of root, which every component below must be.
bool changed_by_root_only(const struct stat& st, bool above)
{
    if (st.st_uid != 0)
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return above && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

Error changeable(std::string_view what, const fs::path& at)
{
    return make_error(text::fill(text::changeable_by_others, what, at.string()));
}

// Opens `path` from "/" one component at a time, the last with
// `last_flags`, checking each as it is opened. `last_what` and `above_what`
// name the last component and the folders above it in a refusal.
Result<UniqueFd> walk_root_only(
    const fs::path& path, int last_flags, std::string_view last_what, std::string_view above_what)
{
    if (!path.is_absolute())
        return make_error("not an absolute path: " + path.string());
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path()) {
        if (part == "." || part == "..")
            return make_error("not a plain path: " + path.string());
        if (!part.empty())
            parts.push_back(part.string());
    }
    fs::path at = "/";
    UniqueFd current(::open("/", parts.empty() ? last_flags : folder_flags));
    struct stat st { };
    if (!current.valid() || ::fstat(current.get(), &st) != 0)
        return make_error(file_error_text("could not open", "/", errno));
    if (!changed_by_root_only(st, !parts.empty()))
        return changeable(parts.empty() ? last_what : above_what, at);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        UniqueFd next(::openat(current.get(), parts[i].c_str(), last ? last_flags : folder_flags));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return make_error("a path that passes through a link or a file: " + path.string());
            return make_error(file_error_text("could not open", path.string(), errno));
        }
        at /= parts[i];
        if (::fstat(next.get(), &st) != 0)
            return make_error(file_error_text("could not read", at.string(), errno));
        if (S_ISLNK(st.st_mode))
            return make_error("a path that passes through a link or a file: " + path.string());
        if (!changed_by_root_only(st, !last))
            return changeable(last ? last_what : above_what, at);
        current = std::move(next);
    }
    return current;
}

} // namespace

Result<RootOnlyBundle> open_bundle_root_only(const fs::path& bundle)
{
    const fs::path folder_path = bundle.parent_path();
    auto folder
        = walk_root_only(folder_path, folder_flags, "the application's folder", "a folder above the application");
    if (!folder)
        return make_error(folder.error());
    const std::string name = bundle.filename().string();
    UniqueFd opened(::openat(folder->get(), name.c_str(), folder_flags));
    struct stat st { };
    if (name.empty() || !opened.valid() || ::fstat(opened.get(), &st) != 0)
        return make_error("not a bundle folder: " + bundle.string());
    if (!changed_by_root_only(st, false))
        return changeable("the application", bundle);
    return RootOnlyBundle { std::move(folder).value(), std::move(opened) };
}

Result<void> check_tree_root_only(int bundle, const fs::path& path)
{
    struct stat st { };
    if (::fstat(bundle, &st) != 0)
        return make_error(file_error_text("could not read", path.string(), errno));
    if (!changed_by_root_only(st, false))
        return changeable("the application", path);
    // A copy of the descriptor for the listing, which closes what it reads.
    DIR* listing = ::fdopendir(::fcntl(bundle, F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return make_error(file_error_text("could not read", path.string(), errno));
    std::vector<std::string> folders;
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && ::fstatat(bundle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(st.st_mode))
            folders.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : folders) {
        UniqueFd inner(::openat(bundle, name.c_str(), folder_flags));
        if (!inner.valid())
            return make_error(file_error_text("could not open", (path / name).string(), errno));
        if (auto checked = check_tree_root_only(inner.get(), path / name); !checked)
            return checked;
    }
    return {};
}

Result<UniqueFd> open_helper_root_only(const fs::path& helper)
{
    // O_PATH opens the file without reading it and, with O_NOFOLLOW, a link
    // as the link, which is refused below.
    auto file
        = walk_root_only(helper, O_PATH | O_NOFOLLOW | O_CLOEXEC, "the swap helper", "a folder above the swap helper");
    if (!file)
        return file;
    struct stat st { };
    if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode))
        return make_error("the swap helper is not a file: " + helper.string());
    return file;
}

Result<void> check_root_only_road(const fs::path& bundle, const fs::path& helper)
{
    auto opened = open_bundle_root_only(bundle);
    if (!opened)
        return make_error(opened.error());
    if (auto file = open_helper_root_only(helper); !file)
        return make_error(file.error());
    return check_tree_root_only(opened->bundle.get(), bundle);
}

} // namespace platform::update
