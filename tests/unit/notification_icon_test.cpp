// The icon that notifications show: the one the bundle carries, or none.
#include "src/notifications/icon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/app_context.h"

namespace fs = std::filesystem;

namespace {

class NotificationIcon : public testing::Test {
protected:
    void SetUp() override
    {
        // A per-process root, removed first so that leftovers from an earlier run cannot change
        // the outcome.
        m_root = fs::temp_directory_path() / ("notification-icon-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "Quillaberg.app/Contents/Resources/icons");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The bundle points at the fake app directory inside the root.
    platform::MainBundle bundle() const { return { m_root / "Quillaberg.app", "com.example.app" }; }
    fs::path icon() const { return m_root / "Quillaberg.app/Contents/Resources" / quillaberg::notification_icon; }

    fs::path m_root;
};

TEST_F(NotificationIcon, IsTheBundlesIconFile)
{
    // The file's content is not checked; a file existing at that path is enough for its absolute
    // path to be returned.
    std::ofstream(icon()) << "png";
    EXPECT_EQ(quillaberg::notification_icon_path(bundle()), icon().string());
    EXPECT_TRUE(fs::path(quillaberg::notification_icon_path(bundle())).is_absolute());
}

TEST_F(NotificationIcon, IsNoneWithoutABundleOrWithoutTheFile)
{
    // No bundle, no file, or a directory in the file's place each give an empty path.
    EXPECT_EQ(quillaberg::notification_icon_path(std::nullopt), "");
    EXPECT_EQ(quillaberg::notification_icon_path(bundle()), "");
    // A folder of that name is no image.
    fs::create_directory(icon());
    EXPECT_EQ(quillaberg::notification_icon_path(bundle()), "");
}

// The bundle the build makes carries the icon, and it is the configuration's
// picture.
TEST(BuiltBundle, CarriesTheNotificationIcon)
{
    // The built bundle under the build directory must hold a byte-for-byte copy of the
    // configuration's icon.
    const fs::path built = fs::path(QUILLABERG_BINARY_DIR) / "Quillaberg.app";
    const std::string path = quillaberg::notification_icon_path(platform::MainBundle { built, "x" });
    ASSERT_EQ(path, (built / "Contents/Resources" / quillaberg::notification_icon).string());
    auto bytes = [](const fs::path& file) {
        // Reads the whole file in binary mode; a file that cannot be opened reads as an empty
        // string.
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(bytes(path), bytes(fs::path(QUILLABERG_SOURCE_DIR) / "config" / quillaberg::notification_icon));
    // Two unreadable files would both read as empty and compare equal, so the copy must also be
    // non-empty.
    EXPECT_FALSE(bytes(path).empty());
}

} // namespace
