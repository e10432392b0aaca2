// Records of the update facility that the program holds on to.
#pragma once

#include <string>

namespace platform {

// An update that a check found. The program reads only the version, written
// in canonical Semantic Versioning form; the rest is what the install needs.
struct FoundUpdate {
    std::string version;
    // The archive's download address and the base64 text of its minisign
    // signature file, as the release manifest gave them.
    std::string url;
    std::string signature;
};

} // namespace platform
