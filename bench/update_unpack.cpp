// Verifies and installs an update archive the way the updater does once the
// download is done: the archive's bytes in memory (here mapped from the file,
// so the benchmark does not time a copy the download makes anyway), its
// minisign signature checked, then unpacked beside the bundle and swapped in
// (the tree checked and synced to disk, the previous bundle removed). The
// archive holds a bundle "com.example.bench" with the program "bench".
//
//   update_unpack ARCHIVE SIGNATURE.b64 PUBKEY.b64 BUNDLE [--copy]
//
// --copy reads the archive into a buffer of its own first, as a download
// into memory leaves it, and so counts that copy too.
//
// SIGNATURE.b64 and PUBKEY.b64 hold the base64 text of the .minisig and the
// .pub file, as the release manifest and the configuration carry them.
#include <cstdio>
#include <span>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/update/install.h"
#include "platform/update/minisign.h"

namespace {

std::string read_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    bool copy = argc == 6 && std::string(argv[5]) == "--copy";
    if (argc != 5 && !copy) {
        std::fprintf(stderr, "usage: update_unpack ARCHIVE SIGNATURE.b64 PUBKEY.b64 BUNDLE [--copy]\n");
        return 2;
    }
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
        std::perror(argv[1]);
        return 1;
    }
    auto size = static_cast<size_t>(st.st_size);
    std::span<const uint8_t> archive;
    std::unique_ptr<uint8_t[]> buffer;
    if (copy) {
        buffer.reset(new uint8_t[size]);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::read(fd, buffer.get() + done, size - done);
            if (n <= 0) {
                std::perror(argv[1]);
                return 1;
            }
            done += static_cast<size_t>(n);
        }
        archive = { buffer.get(), size };
    } else {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        archive = { static_cast<const uint8_t*>(mapped), size };
    }

    auto verified = platform::update::verify_minisign(archive, read_text(argv[2]), read_text(argv[3]));
    if (!verified) {
        std::fprintf(stderr, "%s\n", verified.error().c_str());
        return 1;
    }
    platform::update::InstallOptions options;
    options.identity = { "com.example.bench", "bench" };
    auto installed = platform::update::install_bundle(archive, argv[4], options);
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    return 0;
}
