// The default window icon the program carries is the picture in
// config/icons/32x32.png, pixel for pixel.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_context.h"

namespace {

TEST(DefaultWindowIcon, HoldsThePixelsOfTheIconFile)
{
    // The icon file is read from the source tree, not from an installed copy.
    const std::string file = std::string(QUILLABERG_SOURCE_DIR) + "/config/icons/32x32.png";
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_TRUE(pixbuf) << (error ? error->message : file);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    // Four channels with alpha give the same RGBA byte layout as icon.rgba.
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);

    const auto context = quillaberg::generate_context({});
    ASSERT_TRUE(context.default_window_icon);
    const platform::Icon& icon = *context.default_window_icon;
    ASSERT_EQ(icon.width, uint32_t(gdk_pixbuf_get_width(pixbuf)));
    ASSERT_EQ(icon.height, uint32_t(gdk_pixbuf_get_height(pixbuf)));
    // The rowstride can include padding past width*4, so the file is walked by stride and the
    // embedded pixels are packed tightly. At width 32, each comparison covers 128 bytes.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t row_bytes = size_t(icon.width) * 4;
    for (uint32_t row = 0; row < icon.height; ++row) {
        const guint8* line = pixels + size_t(row) * size_t(stride);
        const auto embedded = icon.rgba.begin() + std::ptrdiff_t(row * row_bytes);
        EXPECT_EQ(std::vector<uint8_t>(line, line + row_bytes),
            std::vector<uint8_t>(embedded, embedded + std::ptrdiff_t(row_bytes)))
            << "row " << row;
    }
    g_object_unref(pixbuf);
}

} // namespace
