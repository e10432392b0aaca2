#include "platform/update/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using platform::update::UniqueFd;

namespace {

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

TEST(UniqueFd, MoveAssignmentClosesTheOldDescriptorAtOnce)
{
    int first[2], second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    ::close(first[1]);
    ::close(second[1]);

    UniqueFd kept(first[0]);
    {
        UniqueFd incoming(second[0]);
        kept = std::move(incoming);
        // The moved-from owner is empty and the old descriptor is gone while
        // the moved-from owner still lives.
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the moved-from state is the subject.
        EXPECT_FALSE(incoming.valid());
        EXPECT_FALSE(is_open(first[0]));
        EXPECT_EQ(kept.get(), second[0]);
    }
    EXPECT_TRUE(is_open(second[0]));

    UniqueFd& same = kept;
    kept = std::move(same);
    EXPECT_EQ(kept.get(), second[0]);
    EXPECT_TRUE(is_open(second[0]));
}
