#pragma once

#include <cstdint>
#include <vector>

namespace picture {

// A decoded bitmap, kept in its own bit depth. Rows are addressed top-down whatever the
// source's row order. (Contract for the controls; the decoder fills in the rest.)
class Bitmap {
public:
    Bitmap() = default;

    int width() const;
    int height() const;
    int bitsPerPixel() const;
    // No pixels (width or height 0).
    bool empty() const;

    // Row `y` (0 = top), pixels [x, x + count), as opaque 0xFFRRGGBB values.
    // Preconditions: 0 <= y < height(), 0 <= x, x + count <= width().
    void rowToArgb32(int y, int x, int count, std::uint32_t* dest) const;
};

}  // namespace picture
