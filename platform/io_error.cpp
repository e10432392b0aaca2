/*
 * Maps errno values onto IoErrorKind categories, and each category onto its short display text.
 * Several errno values share one category, and every unmapped value becomes Other.
 */
#include "platform/io_error.h"

#include <cerrno>

namespace platform {

IoErrorKind io_error_kind_from_errno(int error_number)
{
    switch (error_number) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINTR: return IoErrorKind::Interrupted;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EPIPE: return IoErrorKind::BrokenPipe;
    // On some systems EWOULDBLOCK equals EAGAIN and EOPNOTSUPP equals ENOTSUP; the guards keep
    // those from becoming duplicate case labels.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
        return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
    }
}

std::string_view io_error_kind_text(IoErrorKind kind)
{
    switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::ConnectionRefused: return "connection refused";
    case IoErrorKind::ConnectionReset: return "connection reset";
    case IoErrorKind::BrokenPipe: return "broken pipe";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::Other: return "other error";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to IoErrorKind;
    // the switch names every enumerator.
    return "other error";
}

} // namespace platform
