#pragma once

// The structure of a BMP file image, read and checked without allocating anything. The decoder and
// the thumbnail path both start here, so that a picture one refuses the other refuses with the same
// message.
//
// A BMP file image, all values little-endian:
//   file header   14 bytes: "BM", u32 file size, u16 reserved, u16 reserved, u32 pixel offset
//   header        u32 length, then either
//                 core (length 12): u16 width, u16 height, u16 planes, u16 bits per pixel
//                 info (length 40 or more): i32 width, i32 height (negative: rows top-down),
//                   u16 planes, u16 bits per pixel, u32 compression, u32 image size,
//                   i32 x and i32 y pixels per metre, u32 colour count, u32 important colours,
//                   from length 52 on: u32 red, green, blue masks (and more fields we do not use)
//   masks         3 x u32 after a 40-byte header with bit-field compression at 16 or 32 bits
//   colour table  the colour count's entries, or by default 2, 16, 256 at 1, 4, 8 bits;
//                 blue, green, red (and a reserved byte unless the header is core)
//   pixel data    right after the colour table (the pixel offset field is not used): the image
//                 size's bytes, or when it is 0 row length x rows, cut to what remains.

#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/Bitmap.h"

namespace picture::detail {

inline constexpr std::size_t kFileHeaderLength = 14;
inline constexpr std::size_t kCoreHeaderLength = 12;
inline constexpr std::size_t kInfoHeaderLength = 40;
// From this length on an info header holds the three colour masks itself (at byte 40).
inline constexpr std::size_t kHeaderWithMasksLength = 52;
inline constexpr std::size_t kMaxColourEntries = 256;
// What is read first of a blob read piece by piece: the headers, masks and colour table of any sound
// BMP (with room for a graphic header in front).
inline constexpr std::size_t kHeadBytes = 4096;

struct BmpLayout {
    BitmapHeader header = BitmapHeader::Info;
    std::uint32_t headerLength = 0;
    int width = 0;
    int height = 0;  // number of rows
    bool topDown = false;
    int bitsPerPixel = 0;
    BitmapCompression compression = BitmapCompression::None;
    ColourMasks masks;  // effective masks at 16 and 32 bits
    std::int32_t xPixelsPerMeter = 0;
    std::int32_t yPixelsPerMeter = 0;
    std::uint32_t importantColours = 0;
    std::span<const std::uint8_t> colourTable;
    std::uint32_t colourCount = 0;
    std::size_t colourEntrySize = 4;
    // The pixel bytes that are there to decode: for uncompressed and bit-field data cut to the
    // pixel store, for run-length data the whole stream.
    std::span<const std::uint8_t> pixelData;
    // Where those bytes start in the blob, and how many the blob holds: more than pixelData has when
    // only the blob's first piece was given.
    std::uint64_t pixelOffset = 0;
    std::uint64_t pixelSize = 0;
    std::size_t rowLength = 0;
    std::size_t storeSize = 0;  // rowLength x height
    // Fewer pixel bytes than the picture needs (uncompressed) or than the header declares (run-length).
    bool cutShort = false;

    bool empty() const { return width == 0 || height == 0; }
    bool runLength() const { return compression == BitmapCompression::Rle8 || compression == BitmapCompression::Rle4; }
};

// 1, 4, 8, 16, 24 or 32: the depths of a BMP file image, and of a bitmap.
bool supportedDepth(int bitsPerPixel);

// Reads and checks every rule of a BMP file image. `bytes` must not be empty (no bytes are the
// empty bitmap, which needs no layout). Throws base::EReadError or base::EInvalidGraphic.
BmpLayout readBmpLayout(std::span<const std::uint8_t> bytes);
// The same from the first bytes of a blob of `blobSize` bytes: pixelData holds what of the pixels
// `head` has, pixelOffset and pixelSize tell where they lie in the whole blob. A header that goes
// beyond `head` fails as a blob cut short there would.
BmpLayout readBmpLayout(std::span<const std::uint8_t> head, std::uint64_t blobSize);

// The colour table as 0xFFRRGGBB, padded with black to 256 entries.
void fillColourLookup(const BmpLayout& layout, std::uint32_t* lookup256);

}  // namespace picture::detail
