/*
 * Scales a decoded bitmap by picking, for each destination pixel, the source pixel under its
 * centre.
 */
#include "picture/Stretch.h"

#include <vector>

#include "BitmapAccess.h"

namespace picture {

void stretchBitmap(const Bitmap& bitmap, int width, int height, std::uint32_t* dest, std::ptrdiff_t destStride) {
    if (bitmap.empty() || width <= 0 || height <= 0) return;
    const detail::PixelReader reader = detail::BitmapAccess::reader(bitmap);
    std::vector<int> sourceX(static_cast<std::size_t>(width));
    // The choice of columns is the same for every row, so it is made once: 4 columns onto 2 give
    // columns 1 and 3.
    for (int x = 0; x < width; ++x) sourceX[x] = nearestSourceIndex(x, width, bitmap.width());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap.row(nearestSourceIndex(y, height, bitmap.height()));
        std::uint32_t* out = dest + y * destStride;
        for (int x = 0; x < width; ++x) out[x] = reader.at(row, sourceX[x]);
    }
}

}  // namespace picture
