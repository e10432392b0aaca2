// Whole-file writes: the new text or the old, never a part, and no leftovers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "temp_env.h"

namespace {

// Binary mode keeps embedded NUL bytes, and a file that cannot be opened reads as the empty
// string.
std::string read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Counts only the folder's direct entries, so a temporary file left beside the target raises the
// count.
size_t entries(const std::filesystem::path& folder)
{
    return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, WritesAndReplacesTheWholeText)
{
    test_support::TempHome temp;
    auto path = temp.home / "file.txt";
    ASSERT_TRUE(platform::write_file_atomically(path, "first version, longer"));
    // Six bytes with a NUL inside, and shorter than the first text: a write that stopped at the
    // NUL or kept the old tail would read back differently.
    ASSERT_TRUE(platform::write_file_atomically(path, std::string("sec\0nd", 6)));
    EXPECT_EQ(read(path), std::string("sec\0nd", 6));
    ASSERT_TRUE(platform::write_file_atomically(path, ""));
    EXPECT_EQ(read(path), "");
    // Only the target remains after three replacements.
    EXPECT_EQ(entries(temp.home), 1u);
}

TEST(AtomicFile, NewFilesGetTheModeLessTheMask)
{
    test_support::TempHome temp;
    // With mask 022, mode 0666 comes out as 0644; the old mask is restored before any assertion
    // can end the test.
    mode_t old = umask(022);
    auto written = platform::write_file_atomically(temp.home / "a", "x", 0666);
    umask(old);
    ASSERT_TRUE(written);
    struct stat status;
    ASSERT_EQ(stat((temp.home / "a").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST(AtomicFile, FailuresLeaveTheTargetAndNoTemporaryFile)
{
    test_support::TempHome temp;
    auto missing = platform::write_file_atomically(temp.home / "no-such-folder" / "f", "x");
    ASSERT_FALSE(missing);
    // Errors read as the system's message followed by the error number.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    std::filesystem::create_directories(temp.home / "dir" / "inside");
    // A folder that holds an entry cannot be replaced, and it must survive with its content; home
    // then still holds just that folder.
    auto onto_folder = platform::write_file_atomically(temp.home / "dir", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(temp.home / "dir" / "inside"));
    EXPECT_EQ(entries(temp.home), 1u);
}

TEST(AtomicFile, ASymbolicLinkIsReplacedNotFollowed)
{
    test_support::TempHome temp;
    std::ofstream(temp.home / "target") << "kept";
    std::filesystem::create_symlink(temp.home / "target", temp.home / "link");
    ASSERT_TRUE(platform::write_file_atomically(temp.home / "link", "new"));
    EXPECT_EQ(read(temp.home / "target"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(temp.home / "link"));
    EXPECT_EQ(read(temp.home / "link"), "new");
}

} // namespace
