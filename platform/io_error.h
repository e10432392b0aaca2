// Categories of input/output errors and their short texts, the part of an
// operating-system error that is fit to show without further detail.
#pragma once

#include <string_view>

namespace platform {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    Interrupted,
    ConnectionRefused,
    ConnectionReset,
    BrokenPipe,
    WouldBlock,
    InvalidInput,
    TimedOut,
    OutOfMemory,
    Unsupported,
    // Anything not mapped above, and a program that ran and failed.
    Other,
};

// The category of an errno value; unmapped values give Other.
IoErrorKind io_error_kind_from_errno(int error_number);

// The category's short text, e.g. "entity not found".
std::string_view io_error_kind_text(IoErrorKind kind);

} // namespace platform
