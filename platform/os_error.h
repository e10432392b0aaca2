// The operating system's text for an error number, as the platform reports
// it wherever a Part asks for "the system's error text".
#pragma once

#include <string>

namespace platform {

// strerror's text followed by " (os error N)", e.g. "No such file or
// directory (os error 2)". Any thread.
std::string os_error_text(int error_number);

} // namespace platform
