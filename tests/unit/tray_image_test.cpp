/*
 * Checks the built-in tray image from TrayImage(): a 36 × 36 RGBA buffer whose colour bytes are
 * all zero, so the drawing lives in alpha alone. The `alpha` helper reads byte 3 of pixel (x, y),
 * counting rows first at four bytes per pixel. With it the tests find the shape's bounding box,
 * count the alpha levels and probe chosen points. The last test checks that every call returns the
 * same stored buffer.
 */
#include "src/main/tray_image.h"

#include <gtest/gtest.h>

#include <set>

using quillaberg::tray_image_size;
using quillaberg::TrayImage;

namespace {

uint8_t alpha(uint32_t x, uint32_t y)
{
    // For example, (12, 11) is at byte (11 × 36 + 12) × 4 + 3 = 1635.
    return TrayImage()[(y * tray_image_size + x) * 4 + 3];
}

TEST(TrayImage, Is36By36RgbaIn5184Bytes)
{
    EXPECT_EQ(tray_image_size, 36u);
    // 36 × 36 pixels × 4 bytes = 5184.
    EXPECT_EQ(TrayImage().size(), 5184u);
}

TEST(TrayImage, EveryColourChannelIsBlack)
{
    for (size_t i = 0; i < TrayImage().size(); i += 4) {
        ASSERT_EQ(TrayImage()[i], 0) << "pixel " << i / 4;
        ASSERT_EQ(TrayImage()[i + 1], 0) << "pixel " << i / 4;
        ASSERT_EQ(TrayImage()[i + 2], 0) << "pixel " << i / 4;
    }
}

TEST(TrayImage, SixPixelMarginIsTransparentAndTheShapeTouchesIt)
{
    // The bounds start inverted, so the first visible pixel sets all four. A fully transparent
    // image would leave left at 36 and fail.
    uint32_t left = tray_image_size, top = tray_image_size, right = 0, bottom = 0;
    for (uint32_t y = 0; y < tray_image_size; ++y) {
        for (uint32_t x = 0; x < tray_image_size; ++x) {
            if (alpha(x, y) == 0)
                continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    // The shape fills the central 24 × 24 square and nothing outside it.
    EXPECT_EQ(left, 6u);
    EXPECT_EQ(top, 6u);
    // Columns and rows 6 to 29 inclusive are 24 pixels, and 6 + 24 + 6 = 36.
    EXPECT_EQ(right, 29u);
    EXPECT_EQ(bottom, 29u);
}

TEST(TrayImage, HasBothAlphaLevelsAndAntiAliasedEdges)
{
    std::set<int> intermediate;
    int opaque = 0, behind = 0;
    for (uint32_t y = 0; y < tray_image_size; ++y) {
        for (uint32_t x = 0; x < tray_image_size; ++x) {
            // 255 and 153 are the two full levels, which the point test below ties to the front
            // and back bubbles. Every other non-zero value counts as an edge level, and the set
            // keeps only the distinct ones.
            const int a = alpha(x, y);
            if (a == 255)
                ++opaque;
            else if (a == 153)
                ++behind;
            else if (a != 0)
                intermediate.insert(a);
        }
    }
    EXPECT_GT(opaque, 100);
    EXPECT_GT(behind, 60);
    EXPECT_GT(intermediate.size(), 10u);
}

// Points inside each part of the drawing, with the level they must show.
TEST(TrayImage, FrontBubbleUpperLeftAndBackBubbleLowerRightWithTheirTails)
{
    struct Case {
        const char* what;
        uint32_t x;
        uint32_t y;
        int expected;
    };
    const Case cases[] = {
        { "front body", 12, 11, 255 },
        { "front body, upper left", 8, 8, 255 },
        { "front tail, lower left", 8, 20, 255 },
        { "back body, lower right", 24, 20, 153 },
        { "back body, right of the front", 26, 14, 153 },
        { "back tail, lower right", 26, 25, 153 },
        { "below the front tail", 7, 27, 0 },
        { "above the back bubble", 27, 8, 0 },
        { "centre of the margin", 2, 17, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(alpha(c.x, c.y), c.expected) << c.what << " at (" << c.x << ", " << c.y << ")";
}

TEST(TrayImage, FrontBubbleCoversTheBackWhereTheyOverlap)
{
    // The back bubble's rectangle reaches into the front's lower right
    // corner; there the front shows at its full level.
    EXPECT_EQ(alpha(17, 15), 255);
    // Both points lie where the back bubble's rectangle reaches into the front, and there the
    // front's 255 wins over 153.
    EXPECT_EQ(alpha(15, 14), 255);
}

TEST(TrayImage, IsTheSameOnEveryCall)
{
    // Equal addresses show a single stored buffer. The copy comparison then checks its contents.
    EXPECT_EQ(&TrayImage(), &TrayImage());
    const auto copy = TrayImage();
    EXPECT_EQ(copy, TrayImage());
}

} // namespace
