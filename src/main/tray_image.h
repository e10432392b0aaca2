// The tray icon's image, drawn in code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillaberg {

inline constexpr uint32_t tray_image_size = 36;
inline constexpr size_t tray_image_bytes = size_t(tray_image_size) * tray_image_size * 4;

// 36 × 36 pixels, 8-bit RGBA, rows from the top. Every colour channel is 0;
// the shape lies in the alpha channel: two chat bubbles inside the central
// 24 × 24 square, the front one (upper left, tail at its lower left) at
// alpha 255, the one behind it (lower right, tail at its lower right) at
// alpha 153, with anti-aliased edges and a transparent 6-pixel margin.
// Drawn on first use, the same bytes every time. Any thread.
const std::array<uint8_t, tray_image_bytes>& TrayImage();

} // namespace quillaberg
