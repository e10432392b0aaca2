// Finding the application bundle and its identifier.
#include "platform/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// XML declaration and DOCTYPE put in front of every generated case, so the parser is tested on
// input shaped like a real property list and not on the bare plist element alone.
constexpr const char* kHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
)";

// Wraps a body in the header and a plist root element, so each case below only spells out its dict
// or array.
std::string plist(const std::string& body)
{
    return kHead + std::string("<plist version=\"1.0\">\n") + body + "\n</plist>\n";
}

// Each case pairs an input with the identifier expected from it, or nullopt. Together they require
// that the key sit in the top-level dict, that its value be a non-empty string element, and that
// entities be decoded, so a&amp;b comes back as a&b. Truncated, non-XML and empty input must all
// give nullopt rather than a partial result.
TEST(BundleIdentifierFromPlist, ReadsTheTopLevelKeyOnly)
{
    const struct {
        std::string xml;
        std::optional<std::string> identifier;
    } cases[] = {
        { plist("<dict><key>CFBundleIdentifier</key><string>com.example.app</string></dict>"), "com.example.app" },
        { plist("<dict>\n  <key>CFBundleName</key>\n  <string>X</string>\n  <key>CFBundleIdentifier</key>\n"
                "  <string>a.b</string>\n</dict>"),
            "a.b" },
        { plist("<dict><key>CFBundleIdentifier</key><string>a&amp;b</string></dict>"), "a&b" },
        // Nested dictionaries, keys with other values, and the key as a value
        // do not count.
        { plist("<dict><key>Nested</key><dict><key>CFBundleIdentifier</key><string>no</string></dict></dict>"),
            std::nullopt },
        { plist("<dict><key>CFBundleIdentifier</key><integer>3</integer></dict>"), std::nullopt },
        { plist("<dict><key>Name</key><string>CFBundleIdentifier</string></dict>"), std::nullopt },
        { plist("<dict><key>CFBundleIdentifier</key><string></string></dict>"), std::nullopt },
        { plist("<dict></dict>"), std::nullopt },
        { plist("<array><string>CFBundleIdentifier</string></array>"), std::nullopt },
        { "<plist><dict><key>CFBundleIdentifier</key><string>x</string>", std::nullopt },
        { "not xml at all", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        // Prints the input with any failure, since the table entries themselves carry no names.
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(platform::bundle_identifier_from_plist(c.xml), c.identifier);
    }
}

// Reads the Info.plist the build writes into the binary directory. ASSERT_TRUE stops the test if
// the bundle was not built, rather than comparing against empty text.
TEST(BundleIdentifierFromPlist, ReadsTheBuiltBundlesInfoPlist)
{
    std::ifstream in(fs::path(QUILLABERG_BINARY_DIR) / "Quillaberg.app/Contents/Info.plist");
    ASSERT_TRUE(in);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(platform::bundle_identifier_from_plist(text), "com.quillaberg.desktop");
}

// Every test gets a fresh temporary directory, and TearDown removes it with everything the test
// built inside it.
class BundleLayout : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "bundle-test-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, which is why it gets the string's own writable
        // buffer. It returns null on failure, and the assert then stops SetUp.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    // Builds root/bundle/Contents/MacOS and writes Info.plist only when info holds a value. It
    // returns the path of an executable named program in MacOS, but never creates that file.
    fs::path make(const std::string& bundle, const std::optional<std::string>& info)
    {
        const fs::path macos = m_root / bundle / "Contents" / "MacOS";
        fs::create_directories(macos);
        if (info)
            std::ofstream(m_root / bundle / "Contents" / "Info.plist") << *info;
        return macos / "program";
    }
    fs::path m_root;
};

TEST_F(BundleLayout, AnExecutableInContentsMacOSWithAnIdentifierIsInABundle)
{
    const fs::path executable
        = make("Good.app", plist("<dict><key>CFBundleIdentifier</key><string>org.example.good</string></dict>"));
    auto bundle = platform::bundle_of_executable(executable);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier, "org.example.good");
    // The bundle path is the .app directory, two levels above Contents/MacOS.
    EXPECT_EQ(bundle->path, m_root / "Good.app");
}

// Covers, in order: no Info.plist, a dict with no identifier, an unparseable plist, a valid plist
// with the executable directly in Contents, and an executable with no bundle around it at all.
TEST_F(BundleLayout, AnythingElseIsABareExecutable)
{
    EXPECT_FALSE(platform::bundle_of_executable(make("NoInfo.app", std::nullopt)));
    EXPECT_FALSE(platform::bundle_of_executable(make("NoId.app", plist("<dict></dict>"))));
    EXPECT_FALSE(platform::bundle_of_executable(make("Broken.app", "<plist><dict>")));
    // The right Info.plist, but the executable is not in Contents/MacOS.
    make("Elsewhere.app", plist("<dict><key>CFBundleIdentifier</key><string>x.y</string></dict>"));
    EXPECT_FALSE(platform::bundle_of_executable(m_root / "Elsewhere.app" / "Contents" / "program"));
    EXPECT_FALSE(platform::bundle_of_executable(m_root / "program"));
}

TEST(MainBundle, ATestProgramIsABareExecutable)
{
    // The test binary does not sit in a Contents/MacOS directory, so it has no main bundle.
    EXPECT_FALSE(platform::main_bundle());
}

} // namespace
