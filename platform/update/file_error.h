// The text of a failed file-system call during an install: what was being
// done, the path, and the system's description of the error number.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace platform::update {

inline std::string file_error_text(std::string_view what, std::string_view path, int error_number)
{
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(error_number);
}

} // namespace platform::update
