#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace picture {

// Draws the BMP image in a picture blob, read from its first byte (a graphic header is not
// skipped), stretched onto a width x height rectangle at `dest` (rows `destStride` pixels apart),
// with the same pixels as stretchBitmap(decodeBitmap(blob), ...), but reading only the source pixels
// that reach the rectangle: a 62 x 15 cell costs the same whatever the picture's size.
// Returns false, drawing nothing, when the blob holds no picture (no bytes, or no pixels).
// Fails exactly as decodeBitmap(blob) would, with the same exception and message, whatever the
// rectangle; only a store that the system cannot give is not needed here.
bool drawThumbnail(std::span<const std::uint8_t> blob, int width, int height, std::uint32_t* dest,
                   std::ptrdiff_t destStride);

}  // namespace picture
