// Converting an RGBA image into the pixel format of the desktop's tray.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace platform {

// The desktop tray's pixel format: each pixel as alpha, red, green, blue,
// one byte each in that order (32-bit ARGB in network byte order), rows from
// the top, colours not premultiplied. Fails when `rgba` does not hold
// exactly width × height pixels of 4 bytes. Any thread.
Result<std::vector<uint8_t>> argb32_from_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

} // namespace platform
