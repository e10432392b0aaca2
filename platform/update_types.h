// Records of the update facility that the program holds on to.
#pragma once

#include <string>

namespace platform {

// An update that a check found. The update facility fills it with what its
// install needs; the program reads only the version, written in canonical
// Semantic Versioning form.
struct FoundUpdate {
    std::string version;
};

} // namespace platform
