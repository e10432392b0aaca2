/*
 * Unpacks a gzip-compressed tar from memory with libarchive into a folder given as a descriptor.
 * Every path is resolved relative to that descriptor with openat-family calls and O_NOFOLLOW.
 * unpack_bundle reads the headers in order and checks each path with bundle_path_of_entry and each
 * link with symlink_stays_inside. It opens the parent through open_folder, then makes a folder or
 * a link, or creates a file whose data write_data queues on a FileWriter. Folders are created 0700
 * and their modes are gathered in a map, which is applied deepest first after the writer has
 * drained; the top folder's mode goes onto bundle_fd last.
 */
#include "platform/update/archive.h"

#include "platform/update/file_error.h"
#include "platform/update/file_writer.h"
#include "platform/update/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::update {

namespace {

constexpr std::string_view unsafe_entry = "the update archive holds an unsafe entry: ";

// The permission bits an unpacked entry keeps: all of its owner's, and read
// and execute for group and others. Write for group or others would let
// other users change the installed program, and set-user-ID, set-group-ID
// and sticky bits have no place in a bundle.
constexpr mode_t kept_mode_bits = 0755;

Error refuse(std::string_view why, std::string_view path)
{
    return make_error(std::string(unsafe_entry) + std::string(why) + " (" + std::string(path) + ")");
}

// Empty parts are kept: "a//b" gives "a", "", "b". Because the loop runs while start <= size,
// "a/b/" ends with an empty part and "" gives one empty part.
std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos)
            slash = text.size();
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

using Fd = UniqueFd;

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string system_error(std::string_view what, std::string_view path)
{
    return file_error_text(what, path, errno);
}

// Opens (making it when missing) each folder of `dirs` below `root` without
// following symbolic links, so no entry can be written through one.
Result<Fd> open_folder(int root, const std::vector<std::string>& dirs, size_t count, std::string_view path,
    std::map<std::vector<std::string>, mode_t>& modes)
{
    // Duplicates root instead of walking from it, so the returned Fd owns its own descriptor and
    // closing it leaves bundle_fd open.
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return make_error(system_error("could not open", path));
    // Only the first `count` components are walked: callers pass size() - 1 to reach an entry's
    // parent, and size() to reach a folder itself.
    for (size_t i = 0; i < count; ++i) {
        int next = ::openat(current.get(), dirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder is made 0700 and recorded as 0755. emplace keeps any mode already
        // recorded, and a later folder entry for the same path overwrites it through operator[].
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), dirs[i].c_str(), 0700) != 0)
                return make_error(system_error("could not make the folder for", path));
            modes.emplace(
                std::vector<std::string>(dirs.begin(), dirs.begin() + static_cast<std::ptrdiff_t>(i) + 1), 0755);
            next = ::openat(current.get(), dirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // O_NOFOLLOW makes a link fail with ELOOP, and a file in the path gives ENOTDIR. Both
            // mean an earlier entry put something other than a folder there.
            if (errno == ELOOP || errno == ENOTDIR)
                return refuse("a path that passes through a link or a file", path);
            return make_error(system_error("could not open the folder for", path));
        }
        current = Fd(next);
    }
    return current;
}

// libarchive leaves its error text unset for some damaged headers.
Error read_error(archive* a)
{
    const char* why = archive_error_string(a);
    return make_error(std::string("could not read the update archive: ") + (why ? why : "the archive is damaged"));
}

// Frees the reader on every return path of unpack_bundle.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Reads the current entry's data blocks and queues each at its own offset. total counts the bytes
// of all entries so far, so the limit covers the whole archive.
Result<void> write_data(archive* a, FileWriter& writer, const std::shared_ptr<OpenFile>& file, std::string_view path,
    uint64_t& total, const UnpackLimits& limits)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int status = archive_read_data_block(a, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK)
            return read_error(a);
        // Written as a subtraction so the sum cannot wrap. With a limit of 100, a total of 90 and
        // a block of 20, the remaining room is 10 and the entry is refused. The min keeps the
        // subtraction from wrapping if total ever exceeds the limit.
        if (size > limits.max_total_bytes - std::min(total, limits.max_total_bytes))
            return refuse("the archive expands past its size limit", path);
        total += size;
        if (auto queued = writer.write(file, static_cast<uint64_t>(offset), block, size); !queued)
            return queued;
    }
}

} // namespace

// Empty and "." parts are skipped, so "./app//a/b" gives top "app" and components {a, b}. ".." is
// refused anywhere, even in "app/a/../b". Just "app" gives an empty component list, which
// unpack_bundle takes as the top folder itself.
Result<std::vector<std::string>> bundle_path_of_entry(std::string_view entry_path, std::string& top)
{
    if (entry_path.empty())
        return refuse("an empty path", entry_path);
    if (entry_path.front() == '/')
        return refuse("an absolute path", entry_path);
    std::vector<std::string> components;
    bool first = true;
    for (std::string_view part : split(entry_path)) {
        if (part == "..")
            return refuse("a path with \"..\"", entry_path);
        if (part.empty() || part == ".")
            continue;
        if (first) {
            top = std::string(part);
            first = false;
            continue;
        }
        components.emplace_back(part);
    }
    // No named part at all, as in "./", leaves top empty, which unpack_bundle skips as the
    // archive's own root.
    if (first)
        top.clear();
    return components;
}

bool symlink_stays_inside(const std::vector<std::string>& link, std::string_view target)
{
    if (target.empty() || target.front() == '/' || link.empty())
        return false;
    // depth counts the folders between the bundle root and the link. A link at {a, b, l} has depth
    // 2, so "../../x" is accepted and "../../../x" is refused.
    size_t depth = link.size() - 1;
    bool climbing = true;
    for (std::string_view part : split(target)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." after a named component could climb out of a folder
            // reached through another link, so only a leading run counts.
            if (!climbing || depth == 0)
                return false;
            --depth;
            continue;
        }
        climbing = false;
    }
    return true;
}

Result<void> unpack_bundle(std::span<const uint8_t> data, int bundle_fd, const UnpackLimits& limits)
{
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader)
        return make_error("could not start reading the update archive");
    archive* a = reader.get();
    // Only gzip and tar are enabled. The check on the first header still refuses any archive whose
    // first filter is not gzip.
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, data.data(), data.size()) != ARCHIVE_OK)
        return read_error(a);

    // Decompression runs here, writing on the writer's thread.
    FileWriter writer;
    std::string top;
    bool have_top = false;
    uint64_t entries = 0;
    uint64_t total = 0;
    // Used when the archive has no entry for the top folder itself.
    mode_t root_mode = 0755;
    // Folder modes are applied last, deepest first, so that a read-only
    // folder does not stop its own contents from being written.
    std::map<std::vector<std::string>, mode_t> folder_modes;

    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return read_error(a);
        // The filter code is checked once, after the first header has been read.
        if (entries == 0 && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
            return make_error("the update archive is not gzip-compressed");
        // Every header counts, including "./" and the top folder. With the default limit, the
        // 200001st header is refused.
        if (++entries > limits.max_entries)
            return refuse("the archive holds more entries than allowed", std::to_string(limits.max_entries));

        const char* raw_path = archive_entry_pathname(entry);
        // A missing path becomes empty, which bundle_path_of_entry refuses.
        std::string_view path = raw_path ? raw_path : "";
        std::string entry_top;
        auto components = bundle_path_of_entry(path, entry_top);
        if (!components)
            return make_error(components.error());
        if (entry_top.empty())
            continue; // "./", the archive's own root
        // The first named top folder is kept. "app/x" followed by "other/y" is refused.
        if (!have_top) {
            top = entry_top;
            have_top = true;
        } else if (entry_top != top) {
            return refuse("more than one top-level folder", path);
        }

        if (archive_entry_hardlink(entry))
            return refuse("a hard link", path);
        mode_t type = archive_entry_filetype(entry);
        // Example: 04777 becomes 0755, and 0664 becomes 0644.
        mode_t mode = archive_entry_perm(entry) & kept_mode_bits;
        // The top folder itself is not created; only its mode is kept, for bundle_fd at the end.
        if (components->empty()) {
            if (type != AE_IFDIR)
                return refuse("a top-level entry that is not a folder", path);
            root_mode = mode;
            continue;
        }
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return refuse("an entry that is not a file, folder or symbolic link", path);
        // Refuses early from the header's size. write_data still counts the real bytes, because a
        // header may give no size.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
            && static_cast<uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes - total)
            return refuse("the archive expands past its size limit", path);

        // The parent chain is walked again for each entry, one O_NOFOLLOW step at a time, so a
        // link made by an earlier entry is never passed through.
        auto parent = open_folder(bundle_fd, *components, components->size() - 1, path, folder_modes);
        if (!parent)
            return make_error(parent.error());
        const std::string& name = components->back();

        if (type == AE_IFDIR) {
            // EEXIST is tolerated for a folder that open_folder already made or that the archive
            // lists twice. The reopen with O_DIRECTORY and O_NOFOLLOW then proves the existing
            // entry is a real folder and not a file or a link.
            if (::mkdirat(parent->get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return make_error(system_error("could not make the folder", path));
            Fd check(::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (check.get() < 0)
                return refuse("a folder that is already another kind of entry", path);
            // Overrides the 0755 that open_folder recorded; when a folder is listed twice, the
            // last mode wins.
            folder_modes[*components] = mode;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !symlink_stays_inside(*components, target))
                return refuse("a symbolic link that leads out of the bundle", path);
            // symlinkat never replaces an existing name, so a duplicate fails here with EEXIST.
            if (::symlinkat(target, parent->get(), name.c_str()) != 0) {
                if (errno == EEXIST)
                    return refuse("an entry that appears twice", path);
                return make_error(system_error("could not make the link", path));
            }
        } else {
            // O_EXCL with O_NOFOLLOW refuses any existing name, links included. The file starts at
            // 0600, and writer.finish gets the kept mode.
            int fd = ::openat(parent->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    return refuse("an entry that appears twice", path);
                return make_error(system_error("could not create", path));
            }
            auto file = std::make_shared<OpenFile>(fd, std::string(path));
            if (auto written = write_data(a, writer, file, path, total, limits); !written)
                return written;
            // 0 when the header gives no size.
            uint64_t length = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                ? static_cast<uint64_t>(archive_entry_size(entry))
                : 0;
            if (auto finished = writer.finish(file, length, mode); !finished)
                return finished;
        }
    }
    // Waits for the writer's queued work before any folder loses write permission, and surfaces
    // its errors here.
    if (auto written = writer.wait(); !written)
        return written;
    // Happens, for example, when the archive holds nothing but "./".
    if (!have_top)
        return make_error("the update archive holds no bundle folder");

    std::vector<std::pair<std::vector<std::string>, mode_t>> folders(folder_modes.begin(), folder_modes.end());
    // Deepest first: {a, b} comes before {a}. stable_sort keeps the map's order among folders of
    // equal depth. A folder at 0555 is therefore changed only after everything below it.
    std::stable_sort(
        folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // Receives whatever open_folder might record; these walks are only for chmod, so it is
    // ignored.
    std::map<std::vector<std::string>, mode_t> unused;
    for (const auto& [components, mode] : folders) {
        auto folder = open_folder(bundle_fd, components, components.size(), "folder", unused);
        if (!folder || ::fchmod(folder->get(), mode) != 0)
            return make_error("could not set the mode of a folder of the update");
    }
    // Last, because the top folder's mode may also drop the owner's write bit.
    if (::fchmod(bundle_fd, root_mode) != 0)
        return make_error("could not set the mode of the update's bundle folder");
    return {};
}

} // namespace platform::update
