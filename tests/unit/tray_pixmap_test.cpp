/*
 * Checks argb32_from_rgba, which takes a width, a height and an RGBA buffer ordered row by row. It
 * returns the same pixels with each four-byte group rotated so that alpha comes first, or it fails
 * when the buffer length does not match the size. The tests cover hand-made pixels, wrong and
 * overflowing sizes, and the real tray image.
 */
#include "platform/tray_pixmap.h"

#include <gtest/gtest.h>

#include "src/main/tray_image.h"

using platform::argb32_from_rgba;

namespace {

TEST(Argb32FromRgba, ReordersEveryPixelByteByByte)
{
    struct Case {
        const char* what;
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> rgba;
        std::vector<uint8_t> argb;
    };
    const Case cases[] = {
        { "empty image", 0, 0, {}, {} },
        { "one pixel", 1, 1, { 0x11, 0x22, 0x33, 0x44 }, { 0x44, 0x11, 0x22, 0x33 } },
        { "alpha stays unpremultiplied", 1, 1, { 0xff, 0x80, 0x01, 0x7f }, { 0x7f, 0xff, 0x80, 0x01 } },
        { "transparent black", 1, 1, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
        { "two by one, in row order", 2, 1, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 4, 1, 2, 3, 8, 5, 6, 7 } },
        { "one by two, rows from the top", 1, 2, { 9, 10, 11, 12, 13, 14, 15, 16 }, { 12, 9, 10, 11, 16, 13, 14, 15 } },
    };
    for (const auto& c : cases) {
        // For example, 11 22 33 44 becomes 44 11 22 33. Colour is not scaled by alpha: with alpha
        // 0x7f, the 0x80 byte stays 0x80.
        auto argb = argb32_from_rgba(c.width, c.height, c.rgba);
        ASSERT_TRUE(argb) << c.what << ": " << argb.error();
        EXPECT_EQ(*argb, c.argb) << c.what;
    }
}

TEST(Argb32FromRgba, RefusesBytesThatDoNotMatchTheSize)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        size_t bytes;
    };
    const Case cases[] = {
        { 1, 1, 3 },
        { 1, 1, 5 },
        { 2, 2, 12 },
        { 0, 1, 4 },
        { 36, 36, 5183 },
        // Sizes whose byte count overflows 32 bits must not wrap to a match.
        { 0x40000000, 4, 0 },
        { 0xffffffff, 0xffffffff, 4 },
    };
    // Each byte count is wrong for its size. 36 × 36 needs 5184 bytes, not 5183. 0x40000000 × 4 ×
    // 4 = 2^34, which is 0 modulo 2^32, so a 32-bit product would match the 0 bytes given. (2^32 −
    // 1)^2 × 4 is 4 modulo 2^32, matching the 4 bytes given. The error must quote the byte count
    // it got.
    for (const auto& c : cases) {
        std::vector<uint8_t> rgba(c.bytes, 0x7f);
        auto argb = argb32_from_rgba(c.width, c.height, rgba);
        ASSERT_FALSE(argb) << c.width << " × " << c.height << " with " << c.bytes << " bytes";
        EXPECT_NE(argb.error().find(std::to_string(c.bytes) + " bytes"), std::string::npos) << argb.error();
    }
}

TEST(Argb32FromRgba, TrayImageBecomesAlphaFirstBlack)
{
    const auto& rgba = quillaberg::TrayImage();
    auto argb = argb32_from_rgba(quillaberg::tray_image_size, quillaberg::tray_image_size, rgba);
    ASSERT_TRUE(argb);
    ASSERT_EQ(argb->size(), 5184u);
    // Since every colour byte of the image is zero, each output pixel is its alpha followed by
    // three zeros.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ((*argb)[i], rgba[i + 3]) << "pixel " << i / 4;
        ASSERT_EQ((*argb)[i + 1], 0) << "pixel " << i / 4;
        ASSERT_EQ((*argb)[i + 2], 0) << "pixel " << i / 4;
        ASSERT_EQ((*argb)[i + 3], 0) << "pixel " << i / 4;
    }
}

} // namespace
