#pragma once

// A paletted bitmap as another program offers one on the clipboard: 4 bits per pixel, 13 x 11, a
// palette of 16 colours of its own and a pattern through every index.

#include <cstdint>
#include <vector>

#include "picture/Bitmap.h"
#include "picture/BitmapWriter.h"

inline std::vector<std::uint32_t> fourBitPalette() {
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 16; ++i) palette.push_back(0xFF000000u | (i * 16) << 16 | (255 - i * 8) << 8 | i);
    return palette;
}

// The bitmap writer's bytes of that bitmap.
inline std::vector<std::uint8_t> fourBitBmp() {
    picture::Bitmap bitmap(13, 11, 4, fourBitPalette());
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; x += 2)
            bitmap.mutableRow(y)[x / 2] = static_cast<std::uint8_t>(((x + y) % 16) << 4 | (x + y + 1) % 16);
    return picture::writeBitmap(bitmap);
}
