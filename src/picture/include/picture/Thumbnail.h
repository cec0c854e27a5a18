#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Fills `buffer` with the blob's bytes from `offset` on (all of them lie within the blob).
using PieceReader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> buffer)>;
// The same for a blob of `blobSize` bytes that is read piece by piece: its first few KiB (the
// headers and the colour table), then only the stored rows that reach the rectangle, so that a
// 62 x 15 cell of a 4000 x 3000 picture reads 15 rows, not 36 MB. A run-length picture, or one
// whose headers do not fit in the first piece, is read whole. What `readPiece` throws passes.
bool drawThumbnail(std::uint64_t blobSize, const PieceReader& readPiece, int width, int height, std::uint32_t* dest,
                   std::ptrdiff_t destStride);

}  // namespace picture
