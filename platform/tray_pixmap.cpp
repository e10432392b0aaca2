/*
 * Checks that an RGBA buffer matches its stated size, then copies it into the tray's ARGB byte
 * order, one pixel of four bytes at a time.
 */
#include "platform/tray_pixmap.h"

#include <limits>
#include <string>

namespace platform {

Result<std::vector<uint8_t>> argb32_from_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba)
{
    // The pixel count travels as a signed 32-bit size on the bus.
    constexpr uint64_t largest = std::numeric_limits<int32_t>::max() / 4;
    const uint64_t pixels = uint64_t(width) * height;
    // A 2 × 2 image needs exactly 16 bytes; 15 or 17 fail. Both factors are 32-bit, so their
    // 64-bit product cannot overflow.
    if (pixels > largest || rgba.size() != pixels * 4)
        return make_error("image of " + std::to_string(width) + " × " + std::to_string(height) + " pixels has "
            + std::to_string(rgba.size()) + " bytes");
    std::vector<uint8_t> argb(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // The alpha byte moves to the front: RGBA 10,20,30,255 becomes 255,10,20,30.
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

} // namespace platform
