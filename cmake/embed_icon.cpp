// Build tool: decodes a square PNG and writes a header holding its pixels as
// raw RGBA, 8 bits per channel, rows from the top, so the program carries the
// picture without decoding it at run time.
//
//   embed_icon <input.png> <output.h> <size>
//
// Fails (status 1, a line on standard error) when the picture cannot be read
// or is not <size> x <size> pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int fail(const std::string& text)
{
    std::fprintf(stderr, "embed_icon: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: embed_icon <input.png> <output.h> <size>");
    const std::string input = argv[1];
    const std::string output = argv[2];
    const int size = std::atoi(argv[3]);

    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(input.c_str(), &error);
    if (!loaded) {
        std::string text = input + ": " + (error ? error->message : "cannot be read");
        g_clear_error(&error);
        return fail(text);
    }
    // A picture without an alpha channel gets an opaque one.
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (width != size || height != size || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8
        || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
        g_object_unref(pixbuf);
        return fail(input + " is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, not "
            + std::to_string(size) + " x " + std::to_string(size));
    }

    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::ostringstream out;
    out << "// Generated at build time from the icon's PNG; do not edit.\n"
        << "// The default window icon: " << size << " x " << size
        << " pixels, RGBA with 8 bits per channel, rows from the top.\n"
        << "#pragma once\n\n"
        << "#include <cstdint>\n#include <iterator>\n\n"
        << "#include \"platform/context.h\"\n\n"
        << "namespace quillaberg {\n\n"
        << "inline constexpr uint32_t default_window_icon_size = " << size << ";\n\n"
        << "inline constexpr uint8_t default_window_icon_rgba[" << size * size * 4 << "] = {\n";
    // Four pixels to a line.
    char byte[8];
    for (int row = 0; row < height; ++row) {
        const guint8* line = pixels + static_cast<size_t>(row) * static_cast<size_t>(stride);
        for (int at = 0; at < width * 4; ++at) {
            std::snprintf(byte, sizeof byte, "0x%02x,", line[at]);
            out << (at % 16 == 0 ? "    " : " ") << byte << (at % 16 == 15 ? "\n" : "");
        }
    }
    out << "};\n\n"
        << "inline platform::Icon default_window_icon()\n{\n"
        << "    return platform::Icon { default_window_icon_size, default_window_icon_size,\n"
        << "        { std::begin(default_window_icon_rgba), std::end(default_window_icon_rgba) } };\n}\n\n"
        << "} // namespace quillaberg\n";
    g_object_unref(pixbuf);

    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file)
        return fail("cannot write " + output);
    return 0;
}
