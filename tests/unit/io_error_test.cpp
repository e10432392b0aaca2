/*
 * Checks that errno values map to an IoErrorKind and each kind to its fixed text. EACCES and EPERM
 * both map to PermissionDenied. Values outside the mapped set, including EIO, 0, a negative number
 * and a number no errno uses, fall to Other with "other error".
 */
#include "platform/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using platform::IoErrorKind;

namespace {

TEST(IoError, MapsErrnoToCategoryText)
{
    const struct {
        int error_number;
        IoErrorKind kind;
        const char* text;
    } cases[] = {
        { ENOENT, IoErrorKind::NotFound, "entity not found" },
        { EACCES, IoErrorKind::PermissionDenied, "permission denied" },
        { EPERM, IoErrorKind::PermissionDenied, "permission denied" },
        { EEXIST, IoErrorKind::AlreadyExists, "entity already exists" },
        { EINTR, IoErrorKind::Interrupted, "operation interrupted" },
        { ECONNREFUSED, IoErrorKind::ConnectionRefused, "connection refused" },
        { ECONNRESET, IoErrorKind::ConnectionReset, "connection reset" },
        { EPIPE, IoErrorKind::BrokenPipe, "broken pipe" },
        { EAGAIN, IoErrorKind::WouldBlock, "operation would block" },
        { EINVAL, IoErrorKind::InvalidInput, "invalid input parameter" },
        { ETIMEDOUT, IoErrorKind::TimedOut, "timed out" },
        { ENOMEM, IoErrorKind::OutOfMemory, "out of memory" },
        { ENOSYS, IoErrorKind::Unsupported, "unsupported" },
        // Not mapped: the catch-all.
        { ENOEXEC, IoErrorKind::Other, "other error" },
        { EIO, IoErrorKind::Other, "other error" },
        { 0, IoErrorKind::Other, "other error" },
        { -1, IoErrorKind::Other, "other error" },
        { 123456, IoErrorKind::Other, "other error" },
    };
    // Each case checks the two steps in order: the kind from errno, then the text from that kind.
    // A wrong kind therefore also shows up as a wrong text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_number);
        IoErrorKind kind = platform::io_error_kind_from_errno(c.error_number);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(platform::io_error_kind_text(kind), c.text);
    }
}

} // namespace
