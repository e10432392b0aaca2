// Verifies and installs an update archive the way the updater does: the
// whole archive read into memory, its minisign signature checked, then
// unpacked beside the bundle and swapped in (the previous bundle removed).
//
//   update_unpack ARCHIVE SIGNATURE.b64 PUBKEY.b64 BUNDLE
//
// SIGNATURE.b64 and PUBKEY.b64 hold the base64 text of the .minisig and the
// .pub file, as the release manifest and the configuration carry them.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/update/install.h"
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
    if (argc != 5) {
        std::fprintf(stderr, "usage: update_unpack ARCHIVE SIGNATURE.b64 PUBKEY.b64 BUNDLE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::vector<uint8_t> archive(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

    auto verified = platform::update::verify_minisign(archive, read_text(argv[2]), read_text(argv[3]));
    if (!verified) {
        std::fprintf(stderr, "%s\n", verified.error().c_str());
        return 1;
    }
    auto installed = platform::update::install_bundle(archive, argv[4], {});
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    return 0;
}
