#include "platform/os_error.h"

#include <string.h>

namespace platform {

std::string os_error_text(int error_number)
{
    // The GNU strerror_r answers a pointer that need not be the buffer.
    char buffer[256];
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace platform
