// libFuzzer target for the entries of an update archive: the bytes are
// unpacked into a fresh folder exactly as an install does. With an even
// first byte the rest is a tar stream that the target gzips itself, so that
// the fuzzer works on the entries rather than on the compression; with an
// odd one the rest is handed over as it is. Afterwards nothing may exist
// beside the bundle folder, the tree may hold only folders, regular files
// and links that resolve inside it, no set-ID or sticky bit, and no more
// bytes than the limit allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/update/archive.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr platform::update::UnpackLimits limits { 4 * 1024 * 1024, 2000 };

std::string base_folder;

std::vector<uint8_t> gzip(std::string_view data)
{
    z_stream stream {};
    require(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    require(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Opens every folder to its owner again: the archive may have closed some.
void open_up(const fs::path& root)
{
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

void remove_tree(const fs::path& root)
{
    open_up(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

bool inside(const std::string& path, const std::string& folder)
{
    return path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

void check_tree(const fs::path& bundle)
{
    char real_bundle[PATH_MAX];
    require(::realpath(bundle.c_str(), real_bundle) != nullptr);
    uint64_t bytes = 0;
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(bundle, failed); it != fs::recursive_directory_iterator();
         it.increment(failed)) {
        require(!failed);
        struct stat st { };
        require(::lstat(it->path().c_str(), &st) == 0);
        require(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
        require((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
        require(S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
        if (S_ISREG(st.st_mode)) {
            require(st.st_nlink == 1);
            bytes += static_cast<uint64_t>(st.st_blocks) * 512;
        }
        if (S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            if (::realpath(it->path().c_str(), real))
                require(inside(real, real_bundle));
        }
    }
    // Allocated blocks, so a sparse end cannot hide a large file; the
    // block rounding gets its own allowance.
    require(bytes <= limits.max_total_bytes + uint64_t { limits.max_entries } * 4096);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A memory-backed folder keeps the many small trees off the disk.
    const char* from_env = std::getenv("ARCHIVE_FUZZ_DIR");
    std::error_code ignored;
    fs::path base = from_env ? fs::path(from_env) : fs::exists("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
    std::string pattern = (base / "archive-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    base_folder = pattern;
    std::atexit([] { remove_tree(base_folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    std::vector<uint8_t> archive = bytes[0] % 2 == 0 ? gzip(data) : std::vector<uint8_t>(data.begin(), data.end());

    // <base>/run/bundle: "run" must hold "bundle" and nothing else afterwards.
    const fs::path run = fs::path(base_folder) / "run";
    const fs::path bundle = run / "bundle";
    require(::mkdir(run.c_str(), 0700) == 0 && ::mkdir(bundle.c_str(), 0700) == 0);
    int fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(fd >= 0);
    auto unpacked = platform::update::unpack_bundle(archive, fd, limits);
    ::close(fd);
    if (!unpacked)
        require(!unpacked.error().empty());
    open_up(bundle);

    size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(run)) {
        require(entry.path().filename() == "bundle");
        ++beside;
    }
    require(beside == 1);
    check_tree(bundle);
    remove_tree(run);
    return 0;
}
