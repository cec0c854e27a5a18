#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/Bitmap.h"

namespace picture {

// The source pixel that destination pixel `destIndex` of `destLength` shows when `sourceLength`
// pixels are stretched onto them: the one under the destination pixel's centre. Whole pixels are
// dropped or repeated, never blended. Preconditions: 0 <= destIndex < destLength, sourceLength > 0.
inline int nearestSourceIndex(int destIndex, int destLength, int sourceLength) {
    return static_cast<int>((2 * static_cast<std::int64_t>(destIndex) + 1) * sourceLength /
                            (2 * static_cast<std::int64_t>(destLength)));
}

// Draws the whole bitmap stretched onto a width x height rectangle of opaque 0xFFRRGGBB pixels at
// `dest`, rows `destStride` pixels apart, top row first, without regard for the aspect ratio.
// An empty bitmap, or a rectangle without pixels, draws nothing.
void stretchBitmap(const Bitmap& bitmap, int width, int height, std::uint32_t* dest, std::ptrdiff_t destStride);

}  // namespace picture
